// TfSettings: the program options dialog, and the file-manager actions that
// open a folder in this program ("Recover deleted files"): a KDE service menu
// and a Nautilus script in the user's data folder, both running
// "tarnwick path_<folder>".
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QCheckBox;
class QPushButton;
class QTabWidget;

// The two files of the file-manager actions under the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share).
std::vector<QString> FileManagerActionFiles();
// Installed exactly when both files exist.
bool IsContextMenuRegistered();
// Writes (install) or deletes (remove) exactly those files; false with a
// message when a file could not be written or removed.
bool RegisterContextMenu(bool install, const QString& program, QString* error = nullptr);

class TfSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfSettings(QWidget* parent = nullptr);

    // Called after OK when the colour option changed (the file list repaints).
    std::function<void()> OnColorsChanged;
    // The program the actions start; the running one by default.
    QString Program;

    void TransferSettings(bool toControls);
    void UpdateContextMenuOption();
    void ChangeLanguage();
    void OkClick();

    QTabWidget* pcMain;
    QCheckBox *cbDontAskOnClose, *cbEncryptedInColor, *cbContextMenu;
    QCheckBox *cbMasterShowOnStartup, *cbMasterRemember, *cbMasterAutoclose;
    QPushButton *btnOk, *btnCancel;

private:
    bool FEncryptedInColor = false;
    bool FContextMenu = false;
};

void ShowSettings(QWidget* parent, std::function<void()> onColorsChanged);
