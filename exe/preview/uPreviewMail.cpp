#include "exe/preview/uPreviewMail.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSplitter>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "engine/drives/e_uDrives.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }
QString Lang(int n, const char* fallback)
{
    const std::string& text = Lang_s_PreviewMain[size_t(n)];
    return text.empty() ? QString::fromUtf8(fallback) : Q(text);
}

constexpr int ThumbnailTextWidth = 350;

std::string JoinAttachNames(const TMail& mail)
{
    std::vector<std::string> names;
    for (const TMailAttachName& n : mail.Attach.Names) names.push_back(n.Text);
    return JoinMailAddresses(names);
}

// Scripts and style sheets are never shown as text nor run.
QString WithoutScripts(QString html)
{
    static const QRegularExpression blocks(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    return html.remove(blocks);
}

QString HtmlToText(const std::string& html)
{
    QTextDocument document;
    document.setHtml(WithoutScripts(Q(html)));
    return document.toPlainText();
}

}  // namespace

// ---- HTML view ----

THtmlMailView::THtmlMailView(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

QVariant THtmlMailView::loadResource(int type, const QUrl& name)
{
    // Never the base class: it would read files named by the message.
    if (type != QTextDocument::ImageResource || !OnImageRequest) return {};
    const TByteDynArray bytes = OnImageRequest(name.toString());
    if (bytes.empty()) return {};
    QImage picture;
    if (!picture.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return {};
    return picture;
}

QString SafeAttachName(const QString& name)
{
    QString base = name;
    const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) base = base.mid(cut + 1);
    base.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    while (base.contains(QStringLiteral(".."))) base.replace(QStringLiteral(".."), QStringLiteral("_"));
    base = base.trimmed();
    if (base.isEmpty() || base == QStringLiteral(".")) base = QStringLiteral("attachment");
    // A file name holds at most 255 bytes: the stem is cut, the extension kept.
    constexpr qsizetype MaxBytes = 255;
    if (base.toUtf8().size() > MaxBytes) {
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        QString ext = dot > 0 && base.size() - dot <= 16 ? base.mid(dot) : QString();
        QString stem = base.left(base.size() - ext.size());
        while (!stem.isEmpty() && (stem + ext).toUtf8().size() > MaxBytes) {
            stem.chop(1);
            if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
        }
        base = stem + ext;
    }
    return base;
}

std::string AttachTargetRefusal(const std::string& target)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (target.empty()) return "no file name";
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return target + " is not a regular file";
    if (fs::exists(status))
        for (size_t k = 0; k < Drives.List.size(); ++k)
            if (!Drives.List[k].Drive.empty() && fs::equivalent(target, Drives.List[k].Drive, ec))
                return target + " is read as " + Drives.List[k].Caption + ": it is never written";
    return {};
}

// ---- Viewer ----

TfrPreviewMail::TfrPreviewMail(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewMail"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lvHeaders = new QTreeWidget;
    lvHeaders->setObjectName(QStringLiteral("lvHeaders"));
    lvHeaders->setColumnCount(4);
    lvHeaders->setRootIsDecorated(false);
    lvHeaders->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHeaders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHeaders->setFrameShape(QFrame::NoFrame);
    lvHeaders->header()->setSectionsClickable(false);
    lvHeaders->setColumnWidth(0, 26);
    lvHeaders->setColumnWidth(1, 150);
    lvHeaders->setColumnWidth(2, 150);
    lvHeaders->setColumnWidth(3, 300);

    pnMail = new QWidget;
    auto* mailLayout = new QVBoxLayout(pnMail);
    mailLayout->setContentsMargins(4, 4, 4, 0);
    auto* headers = new QGridLayout;
    lblFrom = new QLabel;
    lblTo = new QLabel;
    lblSubject = new QLabel;
    edFrom = new QLineEdit;
    edTo = new QLineEdit;
    edSubject = new QLineEdit;
    int row = 0;
    for (auto [label, edit] : {std::pair{lblFrom, edFrom}, {lblTo, edTo}, {lblSubject, edSubject}}) {
        edit->setReadOnly(true);
        edit->setFrame(false);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        headers->addWidget(label, row, 0);
        headers->addWidget(edit, row, 1);
        ++row;
    }
    sbtnAttach = new QToolButton;
    sbtnAttach->setText(QStringLiteral("\u2026"));
    sbtnAttach->setAutoRaise(true);
    headers->addWidget(sbtnAttach, 0, 2);
    mailLayout->addLayout(headers);

    lvAttach = new QListWidget;
    lvAttach->setObjectName(QStringLiteral("lvAttach"));
    lvAttach->setViewMode(QListView::IconMode);
    lvAttach->setFlow(QListView::LeftToRight);
    lvAttach->setWrapping(false);
    lvAttach->setIconSize(QSize(32, 32));
    lvAttach->setMaximumHeight(72);
    lvAttach->setContextMenuPolicy(Qt::CustomContextMenu);
    lvAttach->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mailLayout->addWidget(lvAttach);

    lblNoText = new QLabel;
    lblNoText->setWordWrap(true);
    mailLayout->addWidget(lblNoText);
    reMain = new QTextEdit;
    reMain->setReadOnly(true);
    reMain->setFrameShape(QFrame::NoFrame);
    reMain->setAcceptRichText(false);
    mailLayout->addWidget(reMain, 1);
    hvMain = new THtmlMailView;
    hvMain->setFrameShape(QFrame::NoFrame);
    hvMain->OnImageRequest = [this](const QString& source) { return ImageFor(source); };
    mailLayout->addWidget(hvMain, 1);

    spText = new QSplitter(Qt::Vertical);
    spText->setHandleWidth(3);
    spText->addWidget(lvHeaders);
    spText->addWidget(pnMail);
    spText->setStretchFactor(1, 1);
    spText->setSizes({150, 300});
    layout->addWidget(spText, 1);
    sbMain = new QLabel;
    sbMain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(sbMain);

    QObject::connect(sbtnAttach, &QToolButton::clicked, FFrame, [this] {
        if (pmMail) pmMail->popup(sbtnAttach->mapToGlobal(QPoint(0, sbtnAttach->height())));
    });
    QObject::connect(lvAttach, &QWidget::customContextMenuRequested, FFrame, [this](const QPoint& at) {
        if (pmMail) pmMail->popup(lvAttach->viewport()->mapToGlobal(at));
    });
    QObject::connect(lvAttach, &QListWidget::itemSelectionChanged, FFrame, [this] {
        if (Host.OnMailSaveAttachEnabled) Host.OnMailSaveAttachEnabled(SelectedAttach() >= 0);
    });
    QObject::connect(lvAttach, &QListWidget::itemActivated, FFrame, [this](QListWidgetItem*) { SaveAttach(); });
    QObject::connect(lvHeaders, &QTreeWidget::currentItemChanged, FFrame, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
        if (HeadersUpdating) return;
        ClearShownMail();
        if (item) ShowMail(item->data(0, Qt::UserRole).toInt());
    });
    OnAskSaveName = [this](const QString& proposed) {
        return QFileDialog::getSaveFileName(FFrame, QString(), proposed);
    };
    ClearPreview();
}

TfrPreviewMail::~TfrPreviewMail() = default;

void TfrPreviewMail::AddPopup(QMenu* menu) { pmMail = menu; }

int TfrPreviewMail::SelectedAttach() const
{
    if (lvAttach->isHidden()) return -1;
    const QList<QListWidgetItem*> selected = lvAttach->selectedItems();
    return selected.isEmpty() ? -1 : lvAttach->row(selected.first());
}

void TfrPreviewMail::ApplyLanguage()
{
    lvHeaders->setHeaderLabels({QString(), Lang(43, "From"), Lang(44, "To"), Lang(45, "Subject")});
    lblFrom->setText(Lang(46, "From:"));
    lblTo->setText(Lang(47, "To:"));
    lblSubject->setText(Lang(48, "Subject:"));
    const QFontMetrics metrics(lvHeaders->font());
    int width = 0;
    for (QLabel* l : {lblFrom, lblTo, lblSubject}) width = std::max(width, metrics.horizontalAdvance(l->text()));
    for (QLabel* l : {lblFrom, lblTo, lblSubject}) l->setFixedWidth(width + 16);
    lblNoText->setText(Lang(53, "A header index holds no message text."));
}

bool TfrPreviewMail::PreviewFile(const std::string& fileName, TExtensionList)
{
    // A parse that fails leaves nothing half shown.
    TOnThrow clear([this] { ClearPreview(); });
    if (Host.CanPreviewAbort() || !Host.PrefillPreviewedFile(0, 0, false)) return false;
    FStream = std::move(Host.PreviewedFile.Data);
    Host.PreviewedFile.Data = TByteDynArray();
    if (Host.PreviewedFile.Truncated) return false;
    FShownType = MailFileTypeOf(PreviewExtension(fileName));
    if (FShownType == ftUnknown) return false;
    Mails.clear();
    ApplyLanguage();
    const TOnMailProgress progress = [this] {
        ProcessMessages();
        return Host.CanPreviewAbort();
    };
    switch (FShownType) {
    case ftSingleMail:
        PreviewMailSingle.PreviewFile(FStream, Mails);
        break;
    case ftTheBatTBN:
        PreviewMailTBN.PreviewFile(FStream, Mails, progress);
        break;
    case ftTheBatTBB:
        PreviewMailTBB.PreviewFile(FStream, Mails, progress);
        break;
    case ftThunderbird:
        PreviewMailThunderbird.PreviewFile(FStream, Mails, progress);
        break;
    default:
        break;
    }
    if (Mails.empty() || Host.CanPreviewAbort()) {
        ClearPreview();
        return false;
    }
    FillHeaders();
    const bool single = FShownType == ftSingleMail;
    lvHeaders->setVisible(!single);
    sbMain->setVisible(!single);
    return true;
}

void TfrPreviewMail::FillHeaders()
{
    HeadersUpdating = true;
    lvHeaders->clear();
    const int count = static_cast<int>(Mails.size());
    QList<QTreeWidgetItem*> items;
    items.reserve(count);
    // The last message of the file comes first.
    for (int i = count - 1; i >= 0; --i) {
        const TMail& mail = Mails[size_t(i)];
        auto* item = new QTreeWidgetItem;
        item->setData(0, Qt::UserRole, i);
        item->setToolTip(0, Q(JoinAttachNames(mail)));
        item->setText(1, Q(mail.Header.sFrom));
        item->setText(2, Q(mail.Header.sTo));
        item->setText(3, Q(mail.Header.sTheme));
        if (!mail.Attach.Names.empty()) item->setText(0, QStringLiteral("\U0001F4CE"));
        items.push_back(item);
    }
    lvHeaders->addTopLevelItems(items);
    HeadersUpdating = false;
    ClearShownMail();
    if (lvHeaders->topLevelItemCount() > 0) lvHeaders->setCurrentItem(lvHeaders->topLevelItem(0));
}

bool TfrPreviewMail::GetMail(int index, bool raw, TMail& mail) const
{
    if (index < 0 || index >= static_cast<int>(Mails.size())) return false;
    mail = Mails[size_t(index)];
    if (!raw && mail.Text.IsHtml) {
        QString html = Q(mail.Text.Body).trimmed();
        html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        html.replace(QStringLiteral("<br><br><br>"), QStringLiteral("<br><br>"), Qt::CaseInsensitive);
        mail.Text.Body = S(html);
    }
    return true;
}

void TfrPreviewMail::ShowMail(int index)
{
    if (index == FShownMail) return;
    TMail mail;
    if (!GetMail(index, false, mail)) return;
    FShownMail = index;
    const int count = static_cast<int>(Mails.size());
    ShowMailCount(count - index, count);
    edFrom->setText(Q(mail.Header.sFrom));
    edTo->setText(Q(mail.Header.sTo));
    edSubject->setText(Q(mail.Header.sTheme));
    edFrom->setCursorPosition(0);
    edTo->setCursorPosition(0);
    edSubject->setCursorPosition(0);
    for (QWidget* w : std::initializer_list<QWidget*>{lblFrom, lblTo, lblSubject, edFrom, edTo, edSubject}) w->show();
    const bool index_only = FShownType == ftTheBatTBN;
    if (!mail.Attach.Names.empty() && !index_only) {
        for (const TMailAttachName& name : mail.Attach.Names) {
            auto* item = new QListWidgetItem(Q(name.Text), lvAttach);
            if (frGeneral && SystemIcons)
                item->setIcon(frGeneral->ilFiles32.GetIcon(SystemIcons->GetFileIcon(LowerCaseAscii(name.Text), false)));
        }
        lvAttach->show();
        sbtnAttach->show();
    }
    if (index_only) {
        reMain->hide();
        hvMain->hide();
        lblNoText->show();
        return;
    }
    lblNoText->hide();
    if (mail.Text.IsHtml) {
        hvMain->ImageRequests = 0;
        hvMain->document()->clear();
        hvMain->setHtml(WithoutScripts(Q(mail.Text.Body)));
        hvMain->show();
        reMain->hide();
    } else {
        reMain->setPlainText(Q(mail.Text.Body));
        reMain->show();
        hvMain->hide();
    }
}

void TfrPreviewMail::ShowMailCount(int position, int count)
{
    const QString total = Q(FormatLang(S(Lang(55, "Total: %s")), FormatThousands(count)));
    if (position <= 0) sbMain->setText(total + QStringLiteral("  "));
    else
        sbMain->setText(Q(FormatLang(S(Lang(49, "Mail: %s")), FormatThousands(position))) + QStringLiteral("    ") +
                        total + QStringLiteral("  "));
}

void TfrPreviewMail::ClearShownMail()
{
    for (QLineEdit* e : {edFrom, edTo, edSubject}) e->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{lblFrom, lblTo, lblSubject, edFrom, edTo, edSubject, sbtnAttach})
        w->hide();
    lblNoText->hide();
    reMain->clear();
    hvMain->clear();
    hvMain->ImageRequests = 0;
    lvAttach->clear();
    lvAttach->hide();
    FShownMail = -1;
    ShowMailCount(-1, static_cast<int>(Mails.size()));
}

void TfrPreviewMail::ClearPreview()
{
    HeadersUpdating = true;
    lvHeaders->clear();
    HeadersUpdating = false;
    Mails.clear();
    ClearShownMail();
    FStream = TByteDynArray();
    FShownType = ftUnknown;
}

TByteDynArray TfrPreviewMail::GetAttachData(int number) const
{
    if (FShownMail < 0 || FShownMail >= static_cast<int>(Mails.size())) return {};
    const TMailAttach& attach = Mails[size_t(FShownMail)].Attach;
    switch (FShownType) {
    case ftSingleMail:
        return PreviewMailSingle.GetAttach(FStream, number);
    case ftTheBatTBB:
        return PreviewMailTBB.GetAttach(FStream, attach.iStart, attach.iSize, number);
    case ftThunderbird:
        return PreviewMailThunderbird.GetAttach(FStream, attach.iStart, attach.iSize, number);
    default:
        return {};
    }
}

// A picture of the HTML body: the attachment whose X-Attachment-Id is the
// source after its first ":", else the n-th attachment for the n-th request.
TByteDynArray TfrPreviewMail::ImageFor(const QString& source)
{
    if (FShownMail < 0 || FShownMail >= static_cast<int>(Mails.size())) return {};
    const std::vector<TMailAttachName>& names = Mails[size_t(FShownMail)].Attach.Names;
    if (names.empty()) return {};
    const int n = hvMain->ImageRequests++;
    const qsizetype colon = source.indexOf(QLatin1Char(':'));
    const std::string id = S(colon >= 0 ? source.mid(colon + 1) : source);
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].ID.empty() && names[i].ID == id) return GetAttachData(static_cast<int>(i));
    return GetAttachData(n);
}

bool TfrPreviewMail::SaveAttachByIndex(int index)
{
    if (FShownMail < 0 || FShownMail >= static_cast<int>(Mails.size())) return false;
    const std::vector<TMailAttachName>& names = Mails[size_t(FShownMail)].Attach.Names;
    if (index < 0 || index >= static_cast<int>(names.size())) return false;
    const QString target = OnAskSaveName ? OnAskSaveName(SafeAttachName(Q(names[size_t(index)].Text))) : QString();
    if (target.isEmpty()) return false;
    const std::string refusal = AttachTargetRefusal(S(target));
    if (!refusal.empty()) {
        ShowMessageBox(refusal, MB_ICONERROR, MB_OK);
        return false;
    }
    const TByteDynArray data = GetAttachData(index);
    if (data.empty()) return true;
    QSaveFile file(target);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) ==
                             static_cast<qint64>(data.size()) &&
                         file.commit();
    if (!written) {
        ShowMessageBox("Cannot write " + S(target) + ": " + S(file.errorString()), MB_ICONERROR, MB_OK);
        return false;
    }
    return true;
}

void TfrPreviewMail::SaveAttach()
{
    const int row = SelectedAttach();
    if (row >= 0) SaveAttachByIndex(row);
}

void TfrPreviewMail::SaveAllAttach()
{
    if (lvAttach->isHidden()) return;
    for (int i = 0; i < lvAttach->count(); ++i)
        if (!SaveAttachByIndex(i)) break;
}

bool TfrPreviewMail::IsFocused() const { return reMain->hasFocus() || hvMain->hasFocus(); }

void TfrPreviewMail::SetFocusToShowed()
{
    if (reMain->isVisible()) reMain->setFocus();
    else if (hvMain->isVisible()) hvMain->setFocus();
}

void TfrPreviewMail::KeyDown(QKeyEvent& key)
{
    if (key.key() == Qt::Key_A && (key.modifiers() & Qt::ControlModifier)) {
        if (reMain->hasFocus()) reMain->selectAll();
        else if (hvMain->hasFocus()) hvMain->selectAll();
    }
}

bool TfrPreviewMail::GetThumbnail(TThumbnailRequest& request)
{
    if (Host.CanThumbnailAbort() || !Host.PrefillThumbnailFile(0, 0, false)) return false;
    const TByteDynArray data = std::move(Host.ThumbnailFile.Data);
    Host.ThumbnailFile.Data = TByteDynArray();
    const TPreviewFileType type = MailFileTypeOf(PreviewExtension(request.FileName));
    if (Host.CanThumbnailAbort() || type == ftUnknown || request.Width <= 0 || request.Height <= 0) return false;
    TMail mail;
    bool read = false;
    int textWidth = ThumbnailTextWidth;
    switch (type) {
    case ftSingleMail:
        read = PreviewMailSingle.GetThumbnail(data, mail);
        break;
    case ftTheBatTBN:
        read = PreviewMailTBN.GetThumbnail(data, mail);
        mail.Text.Body = S(Lang(53, "A header index holds no message text."));
        mail.Text.IsHtml = false;
        textWidth = request.Width - 8;
        break;
    case ftTheBatTBB:
        read = PreviewMailTBB.GetThumbnail(data, mail);
        break;
    case ftThunderbird:
        read = PreviewMailThunderbird.GetThumbnail(data, mail);
        break;
    default:
        break;
    }
    if (!read || Host.CanThumbnailAbort()) return false;
    if (!request.WantContent) return true;

    QImage picture(request.Width, request.Height, QImage::Format_RGB32);
    picture.fill(request.Background);
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setPointSize(7);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int h = metrics.height();
    const int box = 3 * h + 15;
    painter.fillRect(QRect(0, 0, request.Width, box), GetWindowShade());
    const QString labels[3] = {Lang(46, "From:"), Lang(47, "To:"), Lang(48, "Subject:")};
    const std::string values[3] = {mail.Header.sFrom, mail.Header.sTo, mail.Header.sTheme};
    int c = 0;
    for (const QString& l : labels) c = std::max(c, metrics.horizontalAdvance(l));
    const int tops[3] = {4, h + 7, 2 * h + 10};
    for (int i = 0; i < 3; ++i) {
        painter.drawText(QRect(4, tops[i], c + 8, h), Qt::AlignRight | Qt::AlignVCenter, labels[i]);
        painter.drawText(QRect(c + 16, tops[i], std::max(0, request.Width - 4 - (c + 16)), h),
                         Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(Q(values[i]), Qt::ElideRight,
                                                                               std::max(0, request.Width - 20 - c)));
    }
    const QString body = (mail.Text.IsHtml ? HtmlToText(mail.Text.Body) : Q(mail.Text.Body)).trimmed();
    const int textHeight = request.Height - box - 8;
    if (textHeight > 0 && textWidth > 0) {
        QImage text(textWidth, textHeight, QImage::Format_RGB32);
        text.fill(request.Background);
        QPainter textPainter(&text);
        textPainter.setFont(font);
        textPainter.setPen(DarkenColor(FFrame->palette().color(QPalette::WindowText), -30));
        textPainter.drawText(QRect(0, 0, textWidth, textHeight), Qt::TextWordWrap, body.left(4096));
        textPainter.end();
        painter.drawImage(QPoint(4, box + 4), text.copy(0, 0, std::min(textWidth, request.Width - 8), textHeight));
    }
    painter.end();
    request.Picture = picture;
    return true;
}

void TfrPreviewMail::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back("entries=" + std::to_string(Mails.size()));
    lines.push_back("mails=" + std::to_string(Mails.size()));
    lines.push_back("mail_list=" + std::string(lvHeaders->isHidden() ? "hidden" : "shown"));
    lines.push_back("mail_shown=" + std::to_string(FShownMail));
    lines.push_back("mail_status=" + S(sbMain->text().trimmed()));
    lines.push_back("mail_from=" + S(edFrom->text()));
    lines.push_back("mail_to=" + S(edTo->text()));
    lines.push_back("mail_subject=" + S(edSubject->text()));
    const bool html = !hvMain->isHidden();
    lines.push_back(std::string("mail_html=") + (html ? "1" : "0"));
    QString body = html ? hvMain->toPlainText() : reMain->toPlainText();
    body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines.push_back("mail_body=" + S(body.left(200)));
    lines.push_back(std::string("mail_note=") + (lblNoText->isHidden() ? "0" : "1"));
    std::string names;
    for (int i = 0; i < lvAttach->count(); ++i) names += (i ? "|" : "") + S(lvAttach->item(i)->text());
    lines.push_back("mail_attachments=" + names);
}
