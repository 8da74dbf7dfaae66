// The modal progress dialog: a header, a bar, an information line refreshed
// twice a second and Cancel. The run code starts once the dialog is shown, on
// the GUI thread, and must let the message loop run now and then.
#pragma once

#include <functional>
#include <string>

class QWidget;

void ShowProgressDialog(QWidget* owner, const std::string& header, std::function<std::string()> info,
                        std::function<void()> onCancel, std::function<void()> run);
bool IsProgressDialogShowing();
void SetProgressDialogPosition(double fraction);
