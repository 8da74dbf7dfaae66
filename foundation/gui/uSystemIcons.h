// Shared image lists and the icons of files, folders and drives.
//
// Four parallel lists of 16, 20, 32 and 48 pixels hold every icon the windows
// draw; an index is valid in all four. Icons come from the icon theme through
// QMimeDatabase and QFileIconProvider, falling back to the style's standard
// pictures where no theme is installed (Qt's offscreen platform included).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QFileInfo;
class QPainter;

// A list of same-sized pictures; smaller ones are centred, larger ones scaled.
class TImageList {
public:
    TImageList(int width, int height) : Width_(width), Height_(height) {}
    int Width() const { return Width_; }
    int Height() const { return Height_; }
    int Count() const { return static_cast<int>(Images_.size()); }
    // Index of the added picture.
    int Add(const QPixmap& picture);
    const QPixmap& Get(int index) const;
    QIcon GetIcon(int index) const { return QIcon(Get(index)); }
    void Draw(QPainter& painter, int x, int y, int index) const;
    void Assign(const TImageList& other) { Images_ = other.Images_; }
    void Clear() { Images_.clear(); }

private:
    int Width_, Height_;
    std::vector<QPixmap> Images_;
    QPixmap Empty_;
};

enum TArrow { arLeft, arRight, arUp, arDown };

// Holder of the shared image lists (one hidden instance, frGeneral).
class TfrGeneral {
public:
    TfrGeneral();
    TImageList ilFiles16{16, 16};
    TImageList ilFiles20{20, 20};
    TImageList ilFiles32{32, 32};
    TImageList ilFiles48{48, 48};
    TImageList ilFolders20{20, 20};
    TImageList ilCheckBoxes{13, 13};     // 0 checked, 1 unchecked, 2 checked disabled, 3 unchecked disabled
    TImageList ilLanguage{16, 16};       // flags in the order of the language caption table
    TImageList ilMenuVertArrows{5, 11};  // 0 left, 1 right
    TImageList ilMenuHorArrows{11, 5};   // 0 up, 1 down

    void DrawCheckBoxImage(QPainter& painter, int x, int y, bool checked, bool enabled) const;
    void GetArrow(QAbstractButton* button, TArrow arrow) const;
};

class TSystemIcons {
public:
    // Fills the shared lists with the fixed icons.
    void CreateSystemImageList();
    // Icon of a file by its lower-case extension; FileNormal/FileDeleted without one.
    int GetFileIcon(const std::string& name, bool deleted);
    // Icon of a file or drive by its whole path.
    int GetFileIconByFullPath(const std::string& path, bool deleted);
    // Icon of an existing folder; FolderNormal/FolderDeleted otherwise.
    int GetFolderIconByFullPath(const std::string& path, bool deleted);
    // Copies ilFiles20 to ilFolders20 when their counts differ.
    void UpdateFolderList();

    int Up = -1, Deleted = -1, Desktop = -1, MyComputer = -1, RecycleBin = -1, Search = -1, DeepAnalyse = -1;
    int FileNormal = -1, FileDeleted = -1, FolderNormal = -1, FolderDeleted = -1;
    int DiskNormal = -1, DiskDeleted = -1, DiskRemovable = -1, DiskRemovableDeleted = -1, DiskMounted = -1;

private:
    struct TExtConformity {
        int IconIndex;
        std::string FileExt;
        bool Deleted;
    };
    // One shared index per source icon and look.
    int SharedIndex(const QString& key, const QIcon& icon, bool deleted);
    int AddToLists(const QIcon& icon, bool deleted, const QIcon* overlay = nullptr);
    int CachedLookup(const std::string& key, bool deleted) const;
    // Icon of a file or folder from the file icon provider, cached under key.
    int PathIcon(const std::string& key, const QFileInfo& info, bool deleted, int fallback);

    std::vector<TExtConformity> FExtConformities;
    std::map<QString, int> FIndexConformitiesNormal, FIndexConformitiesDeleted;
    QIcon DeletedOverlay;
};

extern TfrGeneral* frGeneral;
extern TSystemIcons* SystemIcons;

// Creates frGeneral and SystemIcons and fills the lists; once the QApplication exists.
void CreateSharedImageLists();
void FreeSharedImageLists();
