// The language submenu: one radio item per language file found in the
// language folder, with its native caption and flag.
#pragma once

#include <functional>
#include <string>

class QAction;
class QMenu;

using TSetLanguage = std::function<bool(const std::string& name)>;
using TLanguageItemClick = std::function<void(QAction* item)>;

// Builds the items under `parent`. The item of the stored language
// (SettingMainLanguage, exact match) is clicked at once; when none matches,
// setLanguage gets the stored language and, if that fails, "English".
void FillLanguageMenu(QMenu* parent, const TSetLanguage& setLanguage, const TLanguageItemClick& onClick);
void FreeLanguageMenu(QMenu* parent);
// The language name an item carries; empty for any other item.
std::string GetLanguageMenuItemName(const QAction* item);
