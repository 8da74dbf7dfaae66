// The viewers that show a file as a picture: the icon viewer (every file no
// other viewer takes) and the picture display for files Qt's image readers
// decode, fitted into the panel without enlarging.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

#include "exe/preview/uPreviewViewer.h"

// Paints a picture centred and scaled down to fit, never enlarged.
class TPictureBox : public QWidget {
public:
    explicit TPictureBox(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage FPicture;
};

class TfrPreviewIcon : public TPreviewViewer {
public:
    explicit TfrPreviewIcon(TfrPreview_main& host);
    QWidget* Frame() override { return imgIcon; }
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    void TestDump(std::vector<std::string>& lines) const override;

private:
    QLabel* imgIcon;
};

class TfrPreviewImage : public TPreviewViewer {
public:
    explicit TfrPreviewImage(TfrPreview_main& host);
    QWidget* Frame() override { return imgMain; }
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override { imgMain->SetPicture(QImage()); }
    void Command(TViewerCommand command) override;
    void TestDump(std::vector<std::string>& lines) const override;
    const QImage& Picture() const { return imgMain->Picture(); }

private:
    TPictureBox* imgMain;
    QSize FSize;  // the decoded picture's size
};

// Decodes a picture from bytes; with box non-empty the decoder may scale while
// decoding (JPEG) to about the box's size. size: the picture's own size.
QImage DecodePicture(const TByteDynArray& data, QSize box, QSize* size);
