/*
 * Builds the splash window from its form and a stored JPEG, then centres it each time the program
 * itself shows it.
 */
#include "Unit8.h"

#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>

#include <stdexcept>

#include "AutoSizeLabels.h"
#include "JpegImage.h"
#include "ValveResources.h"
#include "ui_Unit8.h"

Ttitle::Ttitle(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::Ttitle>()) {
    ui->setupUi(this);
    FitAutoSizeLabels(this);

    QFile picture(SplashPictureResource());
    if (!picture.open(QIODevice::ReadOnly))
        throw std::runtime_error("The splash picture is missing from the program");
    ui->Image1->setPixmap(QPixmap::fromImage(DecodeJpeg(picture.readAll())));
}

// Defaulted here because unique_ptr can only delete Ui::Ttitle where that type is complete.
Ttitle::~Ttitle() = default;

QLabel* Ttitle::Label5() const { return ui->Label5; }

void Ttitle::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, such as a restore after minimising, and
    // leave the position alone.
    if (!event->spontaneous()) {
        if (const QScreen* shown = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(shown->geometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}
