// valve-console-demo: the console with its port 1 wired to a simulated
// positioner. Arguments are handed to positioner-sim (e.g. --drop 0.1).
// The console itself is unchanged: open the port with 串口设置 -> 确定.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "Console.h"
#include "SimulatorProcess.h"
#include "Unit1.h"
#include "VaComm.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PrepareApplication(app);

    SimulatorProcess simulator;
    simulator.SetForwarding(true);  // type s / p / q here to toggle its alarms or stop it
    try {
        simulator.Start(app.arguments().mid(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "valve-console-demo: %s\n", e.what());
        return 1;
    }
    const QString pty = simulator.PtyPath();
    std::fprintf(stderr,
                 "valve-console-demo: simulated positioner (station 1) on %s, wired to port 1 (串口1).\n"
                 "  In the console press 串口设置, then 确定 (19200 baud, no parity, 1 stop bit, 串口1).\n"
                 "  Type s (signal loss) or p (pressure low) and Enter here to toggle the alarms.\n",
                 qPrintable(pty));

    return RunConsole(app, [pty](TForm1& form) {
        form.VaComm1->SetDeviceNaming([pty](int port) {
            return port == 1 ? pty : TVaComm::DefaultDeviceName(port);
        });
    });
}
