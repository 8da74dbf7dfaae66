/*
 * Shows the contacts of a vCard or contact XML file in a Qt frame and draws the first one as a
 * thumbnail. PreviewFile takes over the bytes the host has read, parses them into arInfo and fills
 * the list; selecting a row there leads to ShowContact, which rebuilds header, details and picture
 * from arInfo. HeadersUpdating silences the list's signal while its rows change. GetThumbnail
 * parses into local variables, so the contact on screen and its counts stay as they are. Both
 * outputs walk the same Groups table, so a group added there appears in each.
 */
#include "exe/preview/uPreviewContact.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "exe/preview/uPictureDecode.h"
#include "exe/preview/uPreviewPicture.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uOnThrow.h"

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }
// The fallback covers a language table whose entry n is empty, so a caption never comes out blank.
QString Lang(int n, const char* fallback)
{
    const std::string& text = Lang_s_PreviewMain[size_t(n)];
    return text.empty() ? QString::fromUtf8(fallback) : Q(text);
}

const QColor CaptionColour(0x5A, 0x67, 0x79);
const QColor NameColour(0x1E, 0x39, 0x5B);

// One block of the details: a caption number with its English fallback, and a pointer to the
// TContactInfo member that holds the entries. Links selects the link colour and underline; it does
// not make an entry clickable.
struct TGroup {
    int Caption;
    const char* Fallback;
    const std::vector<std::string> TContactInfo::*Entries;
    bool Links;
};
// The array order is the display order, in the details pane and in the thumbnail alike.
const TGroup Groups[] = {
    {56, "E-mails", &TContactInfo::sEmails, true},
    {57, "Phones", &TContactInfo::sPhones, false},
    {58, "Work address", &TContactInfo::sWorkAddress, false},
    {59, "Home address", &TContactInfo::sHomeAddress, false},
    {60, "Web addresses", &TContactInfo::sUrls, true},
};

// Draws head and shoulders in fractions of size, so that one routine serves the 99 pixel preview
// and the 40 pixel thumbnail.
QImage Silhouette(int size)
{
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(QColor(0xE8, 0xEB, 0xEF));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xA8, 0xB2, 0xBE));
    painter.drawEllipse(QRectF(size * 0.32, size * 0.14, size * 0.36, size * 0.36));
    // Qt counts angles in sixteenths of a degree, so this keeps the upper half of the ellipse. At
    // size 100 the ellipse runs from y 56 to 136 and the flat edge of the shoulders lies at 96.
    painter.drawChord(QRectF(size * 0.14, size * 0.56, size * 0.72, size * 0.8), 0, 180 * 16);
    return picture;
}

}  // namespace

// The caller gets an image even when the embedded picture is absent or cannot be decoded. The
// result need not be square, so a caller with a fixed box has to fit it, as GetThumbnail does.
QImage ContactPicture(const TContactInfo& contact, int size)
{
    if (!contact.sPictureValue.empty()) {
        const QImage picture = DecodePictureFile(contact.sPictureValue, "picture.jpg", QSize(size, size)).Picture;
        if (!picture.isNull() && picture.width() > 0 && picture.height() > 0) return picture;
    }
    return Silhouette(size);
}

// Builds the frame: the contact list above the picture, name and details, and a status line at the
// bottom. Adding the widgets to layouts and the splitter puts them under FFrame, which then
// deletes them with itself.
TfrPreviewContact::TfrPreviewContact(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewContact"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    lvHeaders = new QListWidget;
    lvHeaders->setObjectName(QStringLiteral("lvContacts"));
    lvHeaders->setFrameShape(QFrame::NoFrame);
    lvHeaders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* pnContact = new QWidget;
    auto* contactLayout = new QVBoxLayout(pnContact);
    contactLayout->setContentsMargins(8, 8, 8, 0);
    auto* header = new QHBoxLayout;
    imgPicture = new TPictureBox;
    imgPicture->setFixedSize(99 + 24, 99 + 24);
    lblHeader = new QLabel;
    lblHeader->setWordWrap(true);
    QFont big = lblHeader->font();
    big.setPointSize(12);
    lblHeader->setFont(big);
    QPalette palette = lblHeader->palette();
    palette.setColor(QPalette::WindowText, NameColour);
    lblHeader->setPalette(palette);
    header->addWidget(imgPicture);
    header->addWidget(lblHeader, 1);
    contactLayout->addLayout(header);
    reMain = new QTextBrowser;
    reMain->setFrameShape(QFrame::NoFrame);
    // Keeps the browser from following a link by itself, so the pane goes on showing the contact.
    reMain->setOpenLinks(false);
    reMain->setOpenExternalLinks(false);
    contactLayout->addWidget(reMain, 1);

    spText = new QSplitter(Qt::Vertical);
    spText->addWidget(lvHeaders);
    spText->addWidget(pnContact);
    // The contact pane, at index 1, takes the extra height when the frame grows; the list keeps
    // its size.
    spText->setStretchFactor(1, 1);
    spText->setSizes({73, 300});
    layout->addWidget(spText, 1);
    sbMain = new QLabel;
    sbMain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(sbMain);

    // FFrame is the context object, so the connection ends when the frame is destroyed. The row's
    // stored index into arInfo is used, not the row number, and no current row becomes -1, which
    // empties the pane.
    QObject::connect(lvHeaders, &QListWidget::currentRowChanged, FFrame, [this](int row) {
        if (HeadersUpdating) return;
        ShowContact(row >= 0 ? lvHeaders->item(row)->data(Qt::UserRole).toInt() : -1);
    });
    // Has to come last: it touches the list, details, header, picture and status widgets, which
    // must all exist by then.
    ClearPreview();
}

// Fills contacts and sets FCardCount as a side effect. The vCard reader reports its own count,
// whereas an XML file counts as one card when it parses and none when it fails.
bool TfrPreviewContact::ReadContacts(const TByteDynArray& data, TContactFileType type, TContactInfos& contacts)
{
    FCardCount = 0;
    if (type == ftVCard) return ReadVCardFile(data, contacts, FCardCount);
    const bool ok = ReadContactXml(data, contacts);
    FCardCount = ok ? 1 : 0;
    return ok;
}

bool TfrPreviewContact::PreviewFile(const std::string& fileName, TExtensionList)
{
    // A parse that fails leaves nothing half shown.
    TOnThrow clear([this] { ClearPreview(); });
    if (Host.CanPreviewAbort() || !Host.PrefillPreviewedFile(0, 0, false)) return false;
    // Takes the buffer without copying it; the assignment after it leaves the host with a
    // definitely empty array instead of a moved-from one.
    const TByteDynArray data = std::move(Host.PreviewedFile.Data);
    Host.PreviewedFile.Data = TByteDynArray();
    // A truncated file is refused, since its last contact could be cut off in the middle. The
    // abort test is repeated because reading may have taken a while.
    if (Host.CanPreviewAbort() || Host.PreviewedFile.Truncated) return false;
    // Must precede ReadContacts: it empties arInfo and resets FCardCount, both of which the parse
    // then fills.
    ClearPreview();
    if (!ReadContacts(data, ContactFileTypeOf(fileName), arInfo)) {
        ClearPreview();
        return false;
    }
    FillContactList();
    // With a single contact there is nothing to choose from or count, so list and status line are
    // hidden.
    const bool list = arInfo.size() > 1;
    lvHeaders->setVisible(list);
    sbMain->setVisible(list);
    return true;
}

// Gives each row its index into arInfo and then selects the first, which shows it through the
// currentRowChanged signal.
void TfrPreviewContact::FillContactList()
{
    HeadersUpdating = true;
    lvHeaders->clear();
    for (size_t i = 0; i < arInfo.size(); ++i) {
        auto* item = new QListWidgetItem(Q(arInfo[i].sFormattedName), lvHeaders);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    // The flag must drop before setCurrentRow, or the handler would ignore the signal and the
    // first contact would not be shown. An empty list sends no such signal, hence the direct
    // ShowContact(-1).
    HeadersUpdating = false;
    if (lvHeaders->count() > 0) lvHeaders->setCurrentRow(0);
    else ShowContact(-1);
}

// index is zero based and shown plus one: index 0 of 3 gives "Contact: 1    Total: 3" with the
// fallback texts. A negative index leaves just the total. The trailing blanks keep the
// right-aligned text off the edge.
void TfrPreviewContact::ShowContactCount(int index, int count)
{
    const QString total = Q(FormatLang(S(Lang(55, "Total: %s")), FormatThousands(count)));
    if (index < 0) sbMain->setText(total + QStringLiteral("  "));
    else
        sbMain->setText(Q(FormatLang(S(Lang(54, "Contact: %s")), FormatThousands(index + 1))) +
                        QStringLiteral("    ") + total + QStringLiteral("  "));
}

// Rebuilds the pane from arInfo. An index outside the array clears name and details, hides the
// picture and shows the total alone.
void TfrPreviewContact::ShowContact(int index)
{
    reMain->clear();
    const int count = static_cast<int>(arInfo.size());
    if (index < 0 || index >= count) {
        imgPicture->SetPicture(QImage());
        imgPicture->hide();
        lblHeader->clear();
        FHasPicture = false;
        ShowContactCount(-1, count);
        return;
    }
    ShowContactCount(index, count);
    const TContactInfo& c = arInfo[size_t(index)];
    lblHeader->setText(Q(c.sFormattedName));
    // Text first, so that a picture that fails to decode never hides it.
    QString html;
    // Tells whether something is already written, so that a blank line separates blocks but never
    // opens the text.
    bool any = false;
    // kind 0 is plain text, 1 a caption, 2 a link. The text is escaped before the tags go round
    // it, so markup inside a contact's fields shows as characters.
    auto line = [&](const QString& text, int kind) {
        QString escaped = text.toHtmlEscaped();
        if (kind == 1) escaped = QStringLiteral("<span style=\"color:#5A6779\">") + escaped + QStringLiteral("</span>");
        if (kind == 2) escaped = QStringLiteral("<u style=\"color:palette(link)\">") + escaped + QStringLiteral("</u>");
        html += escaped + QStringLiteral("<br>");
        any = true;
    };
    for (const std::string* text : {&c.sNickName, &c.sCompany, &c.sJobTitle})
        if (!text->empty()) line(Q(*text), 0);
    for (const TGroup& g : Groups) {
        const std::vector<std::string>& entries = c.*(g.Entries);
        if (entries.empty()) continue;
        if (any) html += QStringLiteral("<br>");
        line(Lang(g.Caption, g.Fallback), 1);
        for (const std::string& e : entries) line(Q(e), g.Links ? 2 : 0);
    }
    if (!TrimText(c.sNotes).empty()) {
        if (any) html += QStringLiteral("<br>");
        line(Lang(61, "Notes"), 1);
        // Line breaks are replaced after escaping; the other way round the inserted tags would be
        // escaped too and appear as text.
        html += Q(c.sNotes).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    }
    reMain->setHtml(html);
    const QImage picture = ContactPicture(c, 99);
    // ContactPicture also returns the silhouette, so its result cannot tell whether an embedded
    // picture was shown. This second decode answers that for TestDump.
    FHasPicture = !c.sPictureValue.empty() && !DecodePictureFile(c.sPictureValue, "picture.jpg", QSize(99, 99)).Picture.isNull();
    imgPicture->SetPicture(picture);
    imgPicture->show();
    reMain->moveCursor(QTextCursor::Start);
}

// Empties widgets and data together. The list is cleared under HeadersUpdating, because losing its
// current row would otherwise call ShowContact in the middle of the reset.
void TfrPreviewContact::ClearPreview()
{
    HeadersUpdating = true;
    lvHeaders->clear();
    HeadersUpdating = false;
    arInfo.clear();
    reMain->clear();
    lblHeader->clear();
    imgPicture->SetPicture(QImage());
    FHasPicture = false;
    FCardCount = 0;
    ShowContactCount(-1, 0);
}

QWidget* TfrPreviewContact::FocusWidget() const { return reMain; }

void TfrPreviewContact::KeyDown(QKeyEvent& key)
{
    if (key.key() == Qt::Key_A && (key.modifiers() & Qt::ControlModifier) && reMain->hasFocus()) reMain->selectAll();
}

// Draws a shaded band with picture and name, then the details in rows of 11 pixels until the
// height runs out. Text and link colours come from the frame's palette.
bool TfrPreviewContact::GetThumbnail(TThumbnailRequest& request)
{
    if (Host.CanThumbnailAbort() || !Host.PrefillThumbnailFile(0, 0, false)) return false;
    const TByteDynArray data = std::move(Host.ThumbnailFile.Data);
    Host.ThumbnailFile.Data = TByteDynArray();
    if (Host.CanThumbnailAbort() || request.Width <= 0 || request.Height <= 0) return false;
    TContactInfos contacts;
    int32_t cards = 0;
    const bool ok = ContactFileTypeOf(request.FileName) == ftVCard ? ReadVCardFile(data, contacts, cards)
                                                                  : ReadContactXml(data, contacts);
    if (!ok || contacts.empty()) return false;
    // A caller that does not want content learns only that the file parses and holds a contact.
    if (!request.WantContent) return true;
    const TContactInfo& c = contacts[0];
    const int w = request.Width, h = request.Height;
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(request.Background);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, w, 50), GetWindowShade());
    const QImage face = ContactPicture(c, 40);
    // Fits the picture into a 40 by 40 box and centres it: an 80 by 40 picture becomes 40 by 20
    // and is drawn at x 6, y 16.
    const QSize fit = face.size().scaled(40, 40, Qt::KeepAspectRatio);
    painter.drawImage(QRect(6 + (40 - fit.width()) / 2, 6 + (40 - fit.height()) / 2, fit.width(), fit.height()),
                      face);
    const QColor text = FFrame->palette().color(QPalette::WindowText);
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    painter.setPen(DarkenColor(text, -30));
    painter.drawText(QRect(52, 6, std::max(0, w - 6 - 52), 40), Qt::TextWordWrap | Qt::AlignVCenter,
                     Q(c.sFormattedName));
    font.setPointSize(7);
    painter.setFont(font);
    int y = 52;
    // Draws one row and moves y down, or does nothing when the row would enter the 6 pixel bottom
    // margin. At height 100, rows at 52, 63 and 74 fit; one at 85 would end at 96, past the limit
    // of 94.
    auto draw = [&](const QString& s, const QColor& colour, bool underline) {
        if (y + 11 > h - 6) return;
        QFont f = font;
        f.setUnderline(underline);
        painter.setFont(f);
        painter.setPen(colour);
        painter.drawText(QRect(6, y, std::max(0, w - 12), 11), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(s, Qt::ElideRight, std::max(0, w - 12)));
        y += 11;
    };
    bool drawn = false;
    for (const std::string* s : {&c.sNickName, &c.sCompany, &c.sJobTitle})
        if (!s->empty()) {
            draw(Q(*s), DarkenColor(text, -30), false);
            drawn = true;
        }
    if (drawn) y += 4;
    for (const TGroup& g : Groups) {
        const std::vector<std::string>& entries = c.*(g.Entries);
        if (entries.empty()) continue;
        draw(Lang(g.Caption, g.Fallback), DarkenColor(text, -50), false);
        for (const std::string& e : entries)
            draw(Q(e), g.Links ? DarkenColor(FFrame->palette().color(QPalette::Link), -20) : DarkenColor(text, -30),
                 g.Links);
        y += 4;
    }
    if (!TrimText(c.sNotes).empty()) {
        draw(Lang(61, "Notes"), DarkenColor(text, -50), false);
        // The notes wrap in whatever height is left above the margin; the cut at 2048 characters
        // bounds the layout work for long notes.
        if (y < h - 6) {
            painter.setFont(font);
            painter.setPen(DarkenColor(text, -30));
            painter.drawText(QRect(6, y, std::max(0, w - 12), h - 6 - y), Qt::TextWordWrap, Q(c.sNotes).left(2048));
        }
    }
    // Ends painting first, so that the assignment shares the finished image; QImage makes a deep
    // copy while a painter is active.
    painter.end();
    request.Picture = picture;
    return true;
}

void TfrPreviewContact::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back("entries=" + std::to_string(arInfo.size()));
    lines.push_back("contacts=" + std::to_string(arInfo.size()));
    lines.push_back("contact_cards=" + std::to_string(FCardCount));
    // isHidden reports the list's own setting, so the answer holds even when the whole frame is
    // not on screen.
    lines.push_back("contact_list=" + std::string(lvHeaders->isHidden() ? "hidden" : "shown"));
    lines.push_back("contact_status=" + S(sbMain->text().trimmed()));
    lines.push_back("contact_name=" + S(lblHeader->text()));
    QString details = reMain->toPlainText();
    // Keeps the details on one line of the dump.
    details.replace(QLatin1Char('\n'), QLatin1Char('|'));
    lines.push_back("contact_details=" + S(details));
    lines.push_back(std::string("contact_picture=") + (FHasPicture ? "embedded" : "default"));
}
