// TfAbout and TfCommunity: the About window (product, version, the maker's
// website and support address) and the community window (one button per
// network page the maker has).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

constexpr int CommunityNetworkCount = 5;

class TfAbout : public QDialog {
public:
    explicit TfAbout(QWidget* parent = nullptr);
    void ChangeLanguage();
    QLabel* Version() const { return lblVersion; }
    QLabel* Web() const { return lblWeb; }
    QLabel* Support() const { return lblSupport; }
    QLabel* Picture() const { return imgMain; }

private:
    QLabel *imgMain, *lblVersion, *lblWeb, *lblSupport;
    QPushButton* btnOk;
};

class TfCommunity : public QDialog {
public:
    explicit TfCommunity(QWidget* parent = nullptr);
    void ChangeLanguage();
    // The network buttons that have a page to open.
    std::vector<QPushButton*> VisibleButtons() const;

private:
    QLabel* lblInfo;
    QPushButton* btnOk;
    std::vector<QPushButton*> FButtons;
};

void ShowAbout(QWidget* parent);
void ShowCommunity(QWidget* parent);
