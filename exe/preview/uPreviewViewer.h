// The contract between the viewer host and its viewers. A viewer is a frame
// owned by the host; it learns of the file only through the host (the file
// number, the read-ahead bytes, the abort flags) and the preview link.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

#include "exe/preview/uPreviewTypes.h"
#include "exe/properties/uProperties.h"

class QKeyEvent;
class TfrPreview_main;

// A thumbnail or details request of the host to a viewer.
struct TThumbnailRequest {
    std::string FileName;           // the catalog name
    TExtensionList List = elNone;   // which list chose the viewer (raw, audio ... tell themselves apart)
    int Width = 114, Height = 114;  // the box; 0 x 0 for a details request
    QColor Background;
    bool WantContent = true;  // rtContent
    bool WantDetails = false; // rtDetails
    int CharsCount = 256;     // at most this many characters of text
    // Answers.
    QImage Picture;
    std::string Text;
    bool IsPasswordProtected = false;
    TDetails Details;
};

// The panel's commands that a viewer may act on.
enum TViewerCommand : uint8_t { vcRotateLeft, vcRotate180, vcRotateRight };

class TPreviewViewer {
public:
    explicit TPreviewViewer(TfrPreview_main& host) : Host(host) {}
    virtual ~TPreviewViewer() = default;

    // The frame the host shows.
    virtual QWidget* Frame() { return FFrame; }
    // Shows the host's PreviewedFile; true when it shows it. Tests the host's
    // CanPreviewAbort after every step that may take long and then answers false.
    virtual bool PreviewFile(const std::string& fileName, TExtensionList list) = 0;
    // Fills the request for the host's ThumbnailFile; true when something was made.
    virtual bool GetThumbnail(TThumbnailRequest&) { return false; }
    // Releases what the viewer shows and holds.
    virtual void ClearPreview() {}
    // Whether the focus widget has the focus; gives it the focus.
    virtual bool IsFocused() const
    {
        const QWidget* w = FocusWidget();
        return w && w->hasFocus();
    }
    virtual void SetFocusToShowed()
    {
        if (QWidget* w = FocusWidget()) w->setFocus();
    }
    // A key pressed while the viewer has the focus.
    virtual void KeyDown(QKeyEvent&) {}
    virtual void Command(TViewerCommand) {}
    // Whether the panel shows the viewer's bottom toolbar.
    virtual bool CanShowMenuButtons() const { return false; }
    // key=value lines of what is shown, for the test channel.
    virtual void TestDump(std::vector<std::string>&) const {}

protected:
    // The widget that shows the file and takes the focus; none by default.
    virtual QWidget* FocusWidget() const { return nullptr; }

    TfrPreview_main& Host;
    QWidget* FFrame = nullptr;
};
