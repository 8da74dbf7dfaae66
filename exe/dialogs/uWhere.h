// TfWhere: the "Where are my files?" guide. Four blocks explain where found
// files show up (their folders, lost-and-found, the deep analysis, Find File),
// each with a link to that place when there is something to show.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

enum TWhereType { wtFolders, wtLostAndFound, wtDeepAnalyse, wtFindFile };
using TWhereGet = std::function<bool()>;

class TfWhere : public QDialog {
public:
    TfWhere(TWhereGet onGetLostAndFound, TWhereGet onGetDeepAnalyse, TWhereGet onGetFindFile, QWidget* parent = nullptr);
    // Block texts and which links show, as before every showing.
    void PrepareShow();
    void ChangeLanguage();
    TWhereType WhereAction() const { return FWhereAction; }
    // The link of a block; nullptr for the folders block.
    QLabel* Link(TWhereType type) const;
    // The picture of a block; the banner over them is HeaderPicture.
    QLabel* Picture(TWhereType type) const;
    QLabel* HeaderPicture() const { return imgMain; }
    QCheckBox* DontShow() const { return cbDontShow; }
    void SelectClick(TWhereType type);

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TInfoBlock {
        TWhereType WhereType;
        QLabel* lblHeader;
        QLabel* lblText;
        QLabel* lblSelect;
        QLabel* imgMain;
    };
    TWhereGet FOnGetLostAndFound, FOnGetDeepAnalyse, FOnGetFindFile;
    std::vector<TInfoBlock> FInfoBlocks;
    TWhereType FWhereAction = wtFolders;
    QLabel* imgMain;
    QLabel* lblHeader;
    QCheckBox* cbDontShow;
};

// Modal; the place whose link was clicked, wtFolders otherwise or when a guide is already open.
TWhereType ShowWhere(const TWhereGet& onGetLostAndFound, const TWhereGet& onGetDeepAnalyse, const TWhereGet& onGetFindFile,
                     QWidget* parent);
