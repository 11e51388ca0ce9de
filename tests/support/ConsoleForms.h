// The main window and its settings dialog, wired as the program wires them,
// with error boxes recorded instead of shown.
#pragma once

#include <QStringList>

#include <memory>

#include "ErrorDisplay.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VaComm.h"

struct ConsoleForms {
    QStringList errors;             // texts of the error boxes, in order
    std::unique_ptr<TForm1> form;
    TForm2* dialog = nullptr;       // owned by form

    ConsoleForms() {
        platform::SetErrorSink([this](const QString&, const QString& text) { errors << text; });
        form = std::make_unique<TForm1>();
        dialog = new TForm2(*form->VaComm1, form.get());
        form->SetSettingsDialog(dialog);
        form->show();
    }
    ~ConsoleForms() {
        form.reset();
        platform::SetErrorSink({});
    }
    ConsoleForms(const ConsoleForms&) = delete;
    ConsoleForms& operator=(const ConsoleForms&) = delete;
};
