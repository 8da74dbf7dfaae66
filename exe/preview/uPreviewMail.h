// The mail viewer: single messages, header indexes, message bases and
// mailboxes. A list of the messages (newest first), the headers and the text
// of the selected one (plain, or HTML without scripts and without any load
// from the disk or the network: pictures come from the message's attachments)
// and its attachments, which can be saved one by one or all.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <functional>

#include "engine/formats/mail/mail.h"
#include "exe/preview/uPreviewViewer.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSplitter;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QWidget;

// HTML bodies: resources only from the attachments, links lead nowhere.
class THtmlMailView : public QTextBrowser {
public:
    explicit THtmlMailView(QWidget* parent = nullptr);
    // Bytes of a picture by its source text; empty for none.
    std::function<TByteDynArray(const QString& source)> OnImageRequest;
    int ImageRequests = 0;
    QVariant loadResource(int type, const QUrl& name) override;
};

// A name for the save dialog: never a folder part, "/", "\" or "..", no
// control characters, at most 255 bytes in UTF-8 (the extension kept).
QString SafeAttachName(const QString& name);

// Why an attachment may not be written to target: empty when it may. Never
// over a drive or image being read, nor over anything but a regular file.
std::string AttachTargetRefusal(const std::string& target);

class TfrPreviewMail : public TPreviewViewer {
public:
    explicit TfrPreviewMail(TfrPreview_main& host);
    ~TfrPreviewMail() override;
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    bool IsFocused() const override;
    void SetFocusToShowed() override;
    void KeyDown(QKeyEvent& key) override;
    void TestDump(std::vector<std::string>& lines) const override;

    // The context menu of the attachment list and of the attachment button.
    void AddPopup(QMenu* menu);
    void SaveAttach();
    void SaveAllAttach();
    // The file name to save an attachment to; empty when cancelled. The
    // default asks with a save dialog; tests put their own here.
    std::function<QString(const QString& proposed)> OnAskSaveName;

    // For tests.
    QTreeWidget* MessageList() const { return lvHeaders; }
    QListWidget* AttachmentList() const { return lvAttach; }
    THtmlMailView* HtmlView() const { return hvMain; }
    const TMails& Messages() const { return Mails; }
    TByteDynArray GetAttachData(int number) const;

private:
    void ApplyLanguage();
    void ClearShownMail();
    void FillHeaders();
    bool GetMail(int index, bool raw, TMail& mail) const;
    void ShowMail(int index);
    void ShowMailCount(int position, int count);
    bool SaveAttachByIndex(int index);
    int SelectedAttach() const;
    TByteDynArray ImageFor(const QString& source);

    QTreeWidget* lvHeaders;
    QSplitter* spText;
    QWidget* pnMail;
    QLabel *lblFrom, *lblTo, *lblSubject, *lblNoText, *sbMain;
    QLineEdit *edFrom, *edTo, *edSubject;
    QToolButton* sbtnAttach;
    QListWidget* lvAttach;
    QMenu* pmMail = nullptr;
    QTextEdit* reMain;
    THtmlMailView* hvMain;

    TMails Mails;
    TByteDynArray FStream;
    TPreviewFileType FShownType = ftUnknown;
    int FShownMail = -1;
    bool HeadersUpdating = false;
};
