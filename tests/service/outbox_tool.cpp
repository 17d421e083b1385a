// The outbox from a process of its own, for tests that end it with SIGKILL at any moment:
//   outbox_tool add PNG COUNT     adds COUNT copies of PNG, one after the other
//   outbox_tool deliver           delivers the outbox as the tray instance does (signed-in account of the
//                                 data folder), and ends with exit code 0 once it is empty
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "service/account.h"
#include "service/outbox.h"
#include "service/outbox_runner.h"

using namespace lumora;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "add") {
        outbox::Outbox box;
        for (int i = 0; i < args[2].toInt(); ++i) {
            outbox::Entry entry;
            entry.mode = outbox::AREA;
            box.add(args[1], entry);
        }
        return 0;
    }
    if (args.size() == 1 && args[0] == "deliver") {
        outbox::Runner runner([] { return account::current(); });
        QObject::connect(&runner, &outbox::Runner::changed, &app, [&] {
            if (runner.count() == 0)
                app.quit();
        });
        QTimer::singleShot(0, &runner, [&] {
            runner.start();
            if (runner.count() == 0)
                app.quit();
        });
        return app.exec();
    }
    std::fprintf(stderr, "usage: outbox_tool add PNG COUNT | deliver\n");
    return 2;
}
