/*
 * Builds, empties and reads a menu with one checkable action per language file. Each action
 * carries its language name in a property, by which FreeLanguageMenu and GetLanguageMenuItemName
 * tell these items from others in the menu. Filling also applies the stored language, through a
 * click on its item or through setLanguage when no item matches.
 */
#include "foundation/gui/uLanguageMenu.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uFunctions.h"
#include "foundation/uSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace {
const char* const kLanguageProperty = "tarnwickLanguage";
}

void FillLanguageMenu(QMenu* parent, const TSetLanguage& setLanguage, const TLanguageItemClick& onClick)
{
    if (!parent) return;
    TLanguageCaptions captions;
    FillLanguageCaptions(captions);
    // FreeLanguageMenu leaves the group in place, so a second filling finds it here instead of
    // adding another.
    auto* group = parent->findChild<QActionGroup*>(QStringLiteral("languageGroup"), Qt::FindDirectChildrenOnly);
    if (!group) {
        group = new QActionGroup(parent);
        group->setObjectName(QStringLiteral("languageGroup"));
    }
    bool matched = false;
    for (const std::string& file : FindFilesByExt(GetLanguageFolder(), "lng")) {
        if (file.size() <= 4) continue;
        const std::string language = file.substr(0, file.size() - 4);
        std::string caption = language;
        int image = -1;
        for (const TLanguageCaption& row : captions) {
            // Captions match without regard to case, the stored language below exactly: german.lng
            // gets the caption of "German" but is not clicked when the setting is "German".
            if (UpperCaseAscii(row.sLanguage) == UpperCaseAscii(language)) {
                caption = row.sCaption;
                image = row.ImageIndex;
                break;
            }
        }
        auto* item = new QAction(QString::fromStdString(caption), parent);
        item->setCheckable(true);
        item->setActionGroup(group);
        item->setProperty(kLanguageProperty, QString::fromStdString(language));
        if (image >= 0 && frGeneral) item->setIcon(frGeneral->ilLanguage.GetIcon(image));
        // Connected before trigger() below, otherwise the click on the stored language would not
        // reach onClick.
        if (onClick) QObject::connect(item, &QAction::triggered, item, [onClick, item] { onClick(item); });
        parent->addAction(item);
        if (language == SettingMainLanguage) {
            item->trigger();
            matched = true;
        }
        ProcessMessages();
    }
    if (!matched && setLanguage && !setLanguage(SettingMainLanguage)) setLanguage("English");
}

void FreeLanguageMenu(QMenu* parent)
{
    if (!parent) return;
    // This is a copy of the menu's list, so removing actions does not disturb the walk.
    const QList<QAction*> items = parent->actions();
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (!items[i]->property(kLanguageProperty).isValid()) continue;
        parent->removeAction(items[i]);
        delete items[i];
    }
}

std::string GetLanguageMenuItemName(const QAction* item)
{
    if (!item) return {};
    return item->property(kLanguageProperty).toString().toStdString();
}
