// The contact viewer: Windows contact files and vCards. A list of the
// contacts (when there is more than one), the selected one's picture, name
// and details. Only a picture embedded in the file is shown; a picture path
// is never opened.
#pragma once

#include "engine/formats/contacts/contacts.h"
#include "exe/preview/uPreviewViewer.h"

class QLabel;
class QListWidget;
class QSplitter;
class QTextBrowser;
class TPictureBox;

class TfrPreviewContact : public TPreviewViewer {
public:
    explicit TfrPreviewContact(TfrPreview_main& host);
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    void KeyDown(QKeyEvent& key) override;
    void TestDump(std::vector<std::string>& lines) const override;

    QListWidget* ContactList() const { return lvHeaders; }
    const TContactInfos& Contacts() const { return arInfo; }
    // The number of cards the last file held (a card without a name included).
    int32_t CardCount() const { return FCardCount; }

protected:
    QWidget* FocusWidget() const override;

private:
    bool ReadContacts(const TByteDynArray& data, TContactFileType type, TContactInfos& contacts);
    void FillContactList();
    void ShowContact(int index);
    void ShowContactCount(int index, int count);

    QListWidget* lvHeaders;
    QSplitter* spText;
    TPictureBox* imgPicture;
    QLabel* lblHeader;
    QTextBrowser* reMain;
    QLabel* sbMain;
    TContactInfos arInfo;
    int32_t FCardCount = 0;
    bool HeadersUpdating = false;
    bool FHasPicture = false;
};

// The picture of a contact: its embedded picture, else a neutral silhouette.
QImage ContactPicture(const TContactInfo& contact, int size);
