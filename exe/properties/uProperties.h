// TfProperties: the properties window of the computer, a drive (volume,
// physical disk, array) or a catalog entry, and the one place where the user
// overrides a drive's detected file system, geometry and cluster size, an
// array's layout or a file's size. Nothing reaches a drive record before OK,
// and OK stores nothing until every typed value has been checked.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/RaidInfo.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderTable.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TATBinHex;

enum TPropertiesObject : uint8_t { poSystem, poDrive, poFile, poFileByBuffer };

struct TPropertiesInfo {
    TPropertiesObject PropertiesObject = poSystem;
    // The drive shown (poDrive), or the drive of the file; by its stable identity.
    uint64_t DriveIdentity = 0;
    // Volumes listed on the physical-drive page; empty: the window finds them.
    std::vector<uint64_t> PhysicalVolumes;
    // Records that are not in the drive list (an array assembled on a page
    // and its volumes), found by identity before the list; the window keeps
    // them. A volume among them has the disks among them as its disks.
    std::shared_ptr<std::vector<TDriveInfo>> OwnDrives;
    int64_t FileNumber = -1;  // poFile
    TFile aFile;              // poFileByBuffer
    bool IsFileDeleted = false;
    std::string Location;
};

// One caption and value row of the Details page; a group row opens a group.
struct TDetail {
    bool IsGroup = false;
    std::string Caption;
    std::string Value;
};
using TDetails = std::vector<TDetail>;

// The preview panel's details of a catalog file, when one is set.
extern std::function<void(int64_t fileNumber, TDetails& details)> OnGetDetails;
// The dialog of one array member's offset and size in bytes; True with the
// new values on OK. A small dialog of this module by default.
extern std::function<bool(int64_t& offset, int64_t& size, int32_t driveNumber)> OnShowRaidInfo;
// The file a stream is saved to; empty when cancelled. A save dialog by default.
extern std::function<QString(QWidget* parent, const QString& suggested)> OnChooseStreamFile;

class TfProperties : public QDialog {
    Q_OBJECT
public:
    TfProperties(const TPropertiesInfo& info, bool canEdit, QWidget* parent = nullptr);
    ~TfProperties() override;

    // Fills the pages for the object; False when there is nothing to show.
    bool FillPages(bool useDefaultRaid);
    void ResetClick();
    // Checks and applies; True when the window closed with OK.
    bool OkClick();
    bool Changed() const { return blnPropertiesChanged; }
    TDriveInfo* Drive() const;
    // A drive by identity: one of the window's own records, else one of the drive list.
    TDriveInfo* FindDrive(uint64_t identity) const;
    const TFile* GetCurrentFile() const;

    // Data Streams page: the stream's bytes for the view; saving a stream.
    bool ReadStreamBuffer(uint8_t* buffer, int32_t count, uint32_t& bytesRead, int64_t position);
    void SaveStreamClick();
    // Writes stream `index` of ADS to fileName; the message for the user in
    // `message`, its icon in `icon`. True when every byte was written.
    bool SaveStream(int32_t index, const std::string& fileName, std::string& message, int& icon);
    const TADSDynArray& Streams() const { return ADS; }

    // RAID page.
    int32_t GetRotateParity() const;
    void SetRotateParity(int32_t value);
    void StepRotateParity(int32_t step);
    void MoveSelectedRaidDisksUp();
    void MoveSelectedRaidDisksDown();
    void EditRaidDisk();
    // The members in their shown order.
    std::vector<TRaidDisk> ShownRaidDisks() const;

    QTabWidget* pcMain;
    QWidget *tsHardDrive, *tsPhysicalDrive, *tsFile, *tsSystem, *tsRaid, *tsDetails, *tsADS;
    QPushButton *btnReset, *btnOk, *btnCancel, *btnHelp;

    QLineEdit *edHardName, *edHardType, *edHardSize, *edHardFree, *edHardUsed;
    QProgressBar* imgHardUsed;
    QComboBox *cbHardFileSystem, *cbHardBytesPerSector, *cbHardSectorsPerCluster;
    QLineEdit *edHardFirstSector, *edHardSectorsCount, *edHardClusterSize;
    QLabel *lblHardSectorsPerCluster, *lblHardCaptionClusterSize;

    QLineEdit *edPhysicalName, *edPhysicalType, *edPhysicalSize, *edPhysicalSectorsCount, *edPhysicalSerialNumber;
    QComboBox *cbPhysicalName, *cbPhysicalBytesPerSector;
    QLabel* lblPhysicalDrives;
    QTreeWidget* lvPhysicalDrives;

    QLabel* lblSystemName;
    QLineEdit *edSystemComputer, *edSystemUser;
    QPushButton *lblSystemDrives, *lblSystemPhysicalDrives;
    QLabel* lblSystemListCaption;
    QStackedWidget* pnSystemLists;
    QTreeWidget *lvSystemDrives, *lvSystemPhysicalDrives;

    QLineEdit *edFileName, *edFileType, *edFileStatus, *edFileLocation, *edFileSize, *edChangeFileSize, *edFileOnDisk;
    QLineEdit *edFileCreated, *edFileModified, *edFileAccessed;
    QToolButton* sbtnChangeFileSize;
    QLabel *lblFileAttributes, *lblFileCaptionOnDisk;

    QComboBox *cbRaidType, *cbRaidBlockOrder, *cbRaidBlockSize, *cbRaidDisksInGroup, *cbRaidParityGroupOffset;
    QLineEdit* edRaidRotateParity;
    QToolButton *udRaidUp, *udRaidDown;
    QWidget* pnRaidStatus;
    QLineEdit* edRaidStatus;
    QTreeWidget* lvRaidDrives;
    QAction *actRaidEditInfo, *actRaidUp, *actRaidDown;

    QTreeWidget* lvDetails;

    QTreeWidget* lvADS;
    QLabel* stNoADS;
    QCheckBox* cbShowSystemADS;
    QWidget* pnADSMenu;
    QComboBox* cmbADSEncoding;
    TATBinHex* ADSViewer;
    QAction *actADSSave, *actADSGoTo;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildHardDrivePage();
    void BuildPhysicalPage();
    void BuildSystemPage();
    void BuildFilePage();
    void BuildRaidPage();
    void BuildDetailsPage();
    void BuildStreamsPage();
    void ShowPages(const std::vector<QWidget*>& pages);
    void AddCaption(const QString& caption);
    void UpdateCaption();
    void UpdateResetButton();
    void PageChanged();
    void Changing();

    void FillHardDrive(bool detected);
    void HardFileSystemChange();
    void HardClusterChange();
    void FillPhysicalDrives(bool detected);
    void FillPhysicalDrive(TDriveInfo& drive, bool detected);
    TDriveInfo* ChosenPhysicalDrive() const;
    void FillSystem();
    void ShowSystemDrivesList(int which);
    void FillFile();
    void ChangeFileSizeClick();

    void FillRaid(bool useDefaultRaid);
    void FillRaidTypes(const TRaidInfo& source, const TRaidInfo& detected);
    void FillRaidBlockOrders(const TRaidInfo& detected);
    void FillRaidBlockSizes(const TRaidInfo& detected);
    void FillRaidDisksInGroup();
    void FillRaidParityGroupOffset();
    void UpdateRotateParity();
    void RaidTypeChange();
    void FillRaidDisks();
    void FillRaidDiskRow(QTreeWidgetItem* row, const TRaidDisk& disk);
    void UpdateRaidActions();
    void MoveSelectedRaidDisks(int target);
    void ApplyRaid(TDriveInfo& drive);

    void FillDetailsOnDemand();
    void FillStreams();
    void FillStreamList();
    void ShowStreamData(bool show);
    int32_t SelectedStream() const;

    TPropertiesInfo FPropertiesInfo;
    bool FCanEdit = false;
    bool FRaidCanEdit = false;
    bool blnPropertiesChanged = false;
    bool FFilling = false;
    std::vector<uint64_t> FPhysicalDrives;
    std::vector<TRaidDisk> FRaidDisks;
    TADSDynArray ADS;
    std::vector<QString> Captions;
    bool FVolumeShown = false, FPhysicalShown = false, FRaidShown = false;
};

// Shows the window modally; True when it closed with OK and the values were
// applied. A second window while one is open is refused.
bool ShowProperties(const TPropertiesInfo& info, bool canEdit, QWidget* parent = nullptr);
// The properties of a catalog entry: a drive's root shows the drive, a
// folder or file the entry. `location` is the entry's folder path.
bool ShowPropertiesForEntry(int64_t fileNumber, const std::string& location, bool canEdit, QWidget* parent = nullptr);
// The open window, nullptr when none is.
TfProperties* OpenProperties();
