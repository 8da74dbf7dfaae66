// The text viewer: plain text in the encoding guessed from its first bytes,
// which the user can change in a list below it, and RTF documents formatted
// through the own RTF reader. It also gives text thumbnails and details.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QTextEdit>
#include <QWidget>

#include "engine/formats/rtf/e_uRtf.h"
#include "exe/preview/uPreview_main.h"
#include "exe/preview/uPreviewViewer.h"
#include "foundation/uCodePages.h"

enum TTextType : uint8_t { ttRtf, ttPlain };

class TfrPreviewText : public TPreviewViewer {
public:
    explicit TfrPreviewText(TfrPreview_main& host);
    ~TfrPreviewText() override;
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    void KeyDown(QKeyEvent& key) override;
    void TestDump(std::vector<std::string>& lines) const override;

    // Shows the file in another encoding, as the list does.
    void SetEncoding(TATEncoding encoding);
    TATEncoding Encoding() const { return FEncoding; }
    QTextEdit* Editor() const { return reMain; }
    QComboBox* EncodingList() const { return cbEncoding; }

protected:
    QWidget* FocusWidget() const override;

private:
    void FillEncodings();
    void ApplyLanguage();
    void ShowText();
    void EncodingChosen(int index);

    QTextEdit* reMain;
    QWidget* pnEncoding;
    QFrame* shEncoding;
    QLabel* stEncoding;
    QComboBox* cbEncoding;
    TTextType FTextType = ttPlain;
    TATEncoding FEncoding = vEncANSI;
    int FEncodingItemIndex = -1;
    int64_t FFileIndex = -1;
};

// The runs of an RTF document into a rich-text document, over a base font.
void FillRichText(QTextDocument& document, const TRtfDocument& rtf, const QFont& base);
// At most size bytes from the start of the previewed or thumbnail file: the
// host's read-ahead, or a read of its own when the file was above the kind's
// limit and nothing was read ahead.
TByteDynArray TextFileHead(const TPreviewedFile& file, int64_t size);
