// The viewers that show a file as a picture: the icon viewer (every file no
// other viewer takes) and the picture viewer for picture and camera-raw
// files, fitted into the panel without enlarging, over a soft shadow, and
// turned by the panel's rotation commands.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

#include "exe/preview/uPreviewViewer.h"

// Paints a picture centred and scaled down to fit (never enlarged) inside a
// 12-pixel margin, with its shadow frame behind it.
class TPictureBox : public QWidget {
public:
    explicit TPictureBox(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return FPicture; }
    // Where the picture is drawn, and the shadow frame drawn behind it.
    QRect PictureRect() const;
    QImage Shadow() const;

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
    void ClearPreview() override;
    void Command(TViewerCommand command) override;
    void TestDump(std::vector<std::string>& lines) const override;
    // The picture as shown (turned by the rotation commands).
    const QImage& Picture() const { return imgMain->Picture(); }
    TPictureBox* Box() const { return imgMain; }
    // The picture's own size, as reported in its details.
    QSize PictureSize() const { return FSize; }
    const char* Decoder() const { return FDecoder; }

private:
    TPictureBox* imgMain;
    QSize FSize;
    const char* FDecoder = "";
};
