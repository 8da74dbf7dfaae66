// TfrTabControl: the small tab strip above the drive list (the list and the
// disk map). It paints its tabs itself: the active one joined to the content
// below, a hovered one highlighted, a dotted focus frame while it has the keys.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

class TfrTabControl : public QWidget {
public:
    explicit TfrTabControl(QWidget* parent = nullptr);

    void AddButtons(const QStringList& captions);
    void AddButton(const QString& caption);
    // New captions for the first tabs; extra captions are ignored.
    void RenameButtons(const QStringList& captions);
    int ActiveTab() const { return FActiveTab; }
    // Selects a tab and always raises OnActiveTabChanged; an index outside the tabs is ignored.
    void SetActiveTab(int index);
    // Below 0 selects the last tab, beyond the last the first.
    void CycleTab(int index);
    // Ctrl+Tab and Ctrl+Shift+Tab anywhere; Left and Right while the strip has the keys.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    int TabCount() const { return static_cast<int>(FCaptions.size()); }
    QRect TabRect(int index) const;
    bool ShowsFocus() const { return FShowFocus && HasKeyboardFocus(); }

    std::function<void(int)> OnActiveTabChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool HasKeyboardFocus() const;
    void TabClick(int index);
    void Changed();
    int TabAt(QPoint point) const;

    QStringList FCaptions;
    int FActiveTab = -1;
    int FHoverTab = -1;
    bool FShowFocus = false;
};
