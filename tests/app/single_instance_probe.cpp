// A program that only runs the single-instance start: prints "forwarded" and exits 0 when a
// running one took its request, else prints "serving" and then each request it receives, one
// per line, until it is stopped.
#include "app/single_instance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    velmora::app::SingleInstance instance;
    if (instance.forwardOrServe(QCoreApplication::arguments().mid(1))) {
        std::printf("forwarded\n");
        return 0;
    }
    std::printf("%s\n", instance.isServing() ? "serving" : "alone");
    std::fflush(stdout);
    instance.setHandler([](const QString &request) {
        std::printf("request <%s>\n", qPrintable(request));
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}
