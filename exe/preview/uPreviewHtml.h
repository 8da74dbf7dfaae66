// The HTML viewer: a page's text and layout in a text browser that fetches
// nothing. Pictures, style sheets and every other resource the page names are
// refused (no network, no local file), and a click on a link goes nowhere.
#pragma once

#include <QTextBrowser>
#include <QTextDocument>

#include "exe/preview/uPreviewViewer.h"

// A document that loads no resource of any kind. Every request is refused
// with an empty but valid answer (a blank pixel for a picture), so that no
// fallback of Qt's (which reads local files by name) ever runs; each refusal
// is counted.
class TSealedDocument : public QTextDocument {
public:
    explicit TSealedDocument(QObject* parent = nullptr) : QTextDocument(parent) {}
    int Refused() const { return FRefused; }
    void ResetRefused() { FRefused = 0; }
    QVariant loadResource(int type, const QUrl& name) override;

private:
    int FRefused = 0;
};

class TSealedBrowser : public QTextBrowser {
public:
    explicit TSealedBrowser(QWidget* parent = nullptr);
    TSealedDocument* Sealed() const { return FDocument; }
    QVariant loadResource(int type, const QUrl& name) override;

private:
    TSealedDocument* FDocument;
};

class TfrPreviewHtml : public TPreviewViewer {
public:
    explicit TfrPreviewHtml(TfrPreview_main& host);
    QWidget* Frame() override { return hvMain; }
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    void SetFocusToShowed() override { hvMain->setFocus(); }
    void TestDump(std::vector<std::string>& lines) const override;
    TSealedBrowser* Browser() const { return hvMain; }

private:
    TSealedBrowser* hvMain;
};

// HTML bytes as text, in the character set the page declares (UTF-8 otherwise).
QString DecodeHtml(const QByteArray& bytes);
