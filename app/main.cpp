// valve-console: Modbus RTU test console for one smart valve positioner.
#include <QApplication>

#include "Console.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PrepareApplication(app);
    return RunConsole(app);
}
