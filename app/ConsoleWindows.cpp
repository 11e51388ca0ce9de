/*
 * Builds the main window and its settings dialog around one shared port, then drives them by
 * finding widgets by object name and operating them, so the forms' own handlers do the work. The
 * recorder diverts error texts into a list.
 */
#include "ConsoleWindows.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "ErrorDisplay.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VaComm.h"

ConsoleWindows::ConsoleWindows() : form(std::make_unique<TForm1>()) {
    // The main window first: it is the one whose closing ends the program.
    dialog = new TForm2(*form->VaComm1, form.get());
    form->SetSettingsDialog(dialog);
}

// Defined here because deleting the form needs the complete TForm1, which the header only
// declares.
ConsoleWindows::~ConsoleWindows() = default;

bool ConsoleWindows::OpenPort(const QString& device, int baud) {
    // Stays in force even when the baud rate is refused below.
    form->VaComm1->SetDeviceNaming([device](int) { return device; });
    const int item = TForm2::BaudrateItem(baud);
    if (item < 0) return false;
    dialog->show();
    // The item number indexes the group's direct radio buttons in child order, so that order must
    // match BaudrateItem.
    dialog->findChild<QGroupBox*>("RadioGroup1")
        ->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)
        .at(item)
        ->setChecked(true);
    dialog->findChild<QPushButton*>("Button1")->click();
    return form->VaComm1->Active();
}

void ConsoleWindows::SetAutoSend(bool on) { form->findChild<QCheckBox*>("CheckBox1")->setChecked(on); }

ErrorRecorder::ErrorRecorder() {
    platform::SetErrorSink([this](const QString&, const QString& text) { errors << text; });
}

// Clears the sink instead of restoring an earlier one, so two recorders must not overlap.
ErrorRecorder::~ErrorRecorder() { platform::SetErrorSink({}); }
