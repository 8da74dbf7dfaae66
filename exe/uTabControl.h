// TfrTabControl: the two tabs above the drive list (list and disk map).
#pragma once

#include <QTabBar>
#include <functional>

class TfrTabControl : public QTabBar {
public:
    explicit TfrTabControl(QWidget* parent = nullptr) : QTabBar(parent)
    {
        setObjectName(QStringLiteral("frTabControl"));
        setDrawBase(false);
        addTab(QString());
        addTab(QString());
        // Connected after both addTab calls, so the move of the current tab from -1 to 0 on the
        // first one is not reported. The callback is looked up at each change and may be set
        // later.
        connect(this, &QTabBar::currentChanged, this, [this](int tab) {
            if (OnActiveTabChanged) OnActiveTabChanged(tab);
        });
    }
    void SetCaptions(const QString& list, const QString& map)
    {
        setTabText(0, list);
        setTabText(1, map);
    }
    std::function<void(int)> OnActiveTabChanged;
};
