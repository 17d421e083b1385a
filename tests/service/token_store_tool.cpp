// Token-store operations in a process of their own: token_store_tool save REF TOKEN | load REF | delete REF.
// "load" prints the token, or nothing; the exit code is 0 when the operation ran.
#include <QCoreApplication>
#include <iostream>

#include "core/logger.h"
#include "service/account.h"

int main(int argc, char** argv)
{
    lumora::setup_logging();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "save") {
        lumora::account::save_token(args[1], args[2]);
    } else if (args.size() == 2 && args[0] == "load") {
        if (const auto token = lumora::account::load_token(args[1]))
            std::cout << token->toStdString();
    } else if (args.size() == 2 && args[0] == "delete") {
        lumora::account::delete_token(args[1]);
    } else {
        std::cerr << "usage: token_store_tool save REF TOKEN | load REF | delete REF\n";
        return 2;
    }
    return 0;
}
