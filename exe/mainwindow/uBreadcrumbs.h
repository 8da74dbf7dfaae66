// TfrBreadcrumbs: the address bar. The path of the selected tree node as a row
// of crumbs (a click goes there, the arrow lists the level's children), and an
// editable path box with the places shown before. It knows nothing of folders:
// the main window gives it the path and carries out the jumps. Path changes
// closer than 200 ms apart are applied once, showing the last one.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

struct TCrumbElement {
    std::string Caption;
    int32_t ImageIndex = -1;
    uint64_t Data = 0;  // a stable node id; 0 for none
};
using TCrumbElements = std::vector<TCrumbElement>;

class TfrBreadcrumbs : public QWidget {
public:
    static constexpr int SetPathIntervalMs = 200;

    explicit TfrBreadcrumbs(QWidget* parent = nullptr);

    void SetPath(const TCrumbElements& elements, const std::string& editPath, bool showLastArrow);
    // Plain path text (search results and the like): one element without data.
    void SetPath(const QString& text);
    void DeleteFromHistory(uint64_t data);
    void ClearHistory();
    void UpdateLanguage();
    void ShowEditor(bool show);
    bool EditorShown() const;

    // The crumbs' captions as shown, the hidden-levels crumb as "<<".
    QStringList ShownCrumbs() const;
    QString Path() const { return QString::fromStdString(FEditPath); }
    int AppliedCount() const { return FApplied; }
    QComboBox* PathBox() const { return cbMain; }
    // The menu a crumb's arrow opens (index 0: the leading crumb).
    QMenu* BuildCrumbMenu(int crumb);
    // Milliseconds of a steady clock; tests set their own.
    std::function<qint64()> Clock;

    std::function<void(uint64_t data, std::string& caption)> OnGetElementCaption;
    std::function<TCrumbElements(uint64_t data)> OnGetChildElements;  // 0: the top level
    std::function<void(uint64_t data)> OnGoToElement;
    std::function<void(const std::string& path)> OnGoToPath;
    std::function<void()> OnRefresh;
    // The crumb the keyboard is on: 0 the leading crumb, 1.. the path's; -1 while the bar has no focus.
    int FocusedCrumb() const { return FFocusControl; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void AddToHistory(const TCrumbElements& elements, const std::string& editPath);
    void ApplyPath(const TCrumbElements& elements);
    void LayOutCrumbs();
    // The crumb at the keyboard's place stands out; the others are flat.
    void UpdateCrumbStates();
    // The keyboard's place moves to the nearest shown crumb that way, wrapping round.
    void MoveFocusedCrumb(int direction);

    QWidget* pnObjects;
    QHBoxLayout* loObjects;
    QToolButton* btnBack;                // the hidden levels
    std::vector<QToolButton*> FCrumbs;  // one per path element
    QComboBox* cbMain;
    QToolButton* sbRefresh;
    QToolButton* sbGoto;
    QTimer tmrSetPath;
    TCrumbElements FElements, FNextElements;
    std::string FEditPath;
    bool FShowLastArrow = false;
    qint64 FLastSetPath = 0;
    bool FEverSet = false;
    int FApplied = 0;
    int FFocusControl = -1;
};
