// The hex viewer's search frame (text or hex bytes, case, whole words,
// direction) and the small modal window that shows the progress of a
// running search and lets it be cancelled.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

struct THexViewerSearchOptions {
    std::string Text;
    bool HexData = false;
    bool CaseSensitive = false;
    bool WholeWords = false;
    bool Backward = false;
};

class TfrmHexViewerSearch : public QFrame {
    Q_OBJECT
public:
    explicit TfrmHexViewerSearch(QWidget* parent = nullptr);
    void GetSearchOptions(THexViewerSearchOptions& options) const;
    void ChangeLanguage();
    void FocusText();

    std::function<void()> OnFind;
    std::function<void()> OnClose;

    QComboBox* cmbText = nullptr;
    QRadioButton* rbtnHexData = nullptr;
    QRadioButton* rbtnText = nullptr;
    QCheckBox* cbCaseSensitive = nullptr;
    QCheckBox* cbWholeWords = nullptr;
    QRadioButton* rbDirectionUp = nullptr;
    QRadioButton* rbDirectionDown = nullptr;
    QPushButton* btnFind = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void KindChanged();
    QLabel* lblText = nullptr;
    QGroupBox* gbDirection = nullptr;
};

class TfHexViewerSearchProgress : public QDialog {
    Q_OBJECT
public:
    // run is called once the window shows; the window closes when it returns.
    TfHexViewerSearchProgress(QWidget* owner, std::function<void()> run);
    void SetProgress(int64_t sectorsCount, int64_t sectorNumber);
    QString InfoText() const;

    QPushButton* btnCancel = nullptr;
    // Cancel was pressed.
    bool Cancelled() const { return FCancelled; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> FRun;
    QLabel* lblHeader = nullptr;
    QLabel* lblInfo = nullptr;
    QTimer tmrProgress;
    int64_t FSectorNumber = 0, FSectorsCount = 0;
    bool FCancelled = false;
    bool FStarted = false;
};
