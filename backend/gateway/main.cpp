// menvo-gateway: the local backend's HTTP and realtime front.
// Usage: menvo-gateway [--config=FILE] [--db=CONNINFO] [--jwt-secret-file=FILE] [--port=N] …

#include "gateway.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("menvo-gateway"));
    try {
        const auto config = menvo::gateway::GatewayConfig::fromArguments(QCoreApplication::arguments().mid(1));
        menvo::gateway::Gateway gateway(config);
        if (!gateway.listen()) {
            std::fprintf(stderr, "menvo-gateway: cannot listen on %s:%u\n", qPrintable(config.bindAddress.toString()), config.port);
            return 1;
        }
        std::printf("menvo-gateway listening on http://%s:%u\n", qPrintable(config.bindAddress.toString()), gateway.port());
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "menvo-gateway: %s\n", e.what());
        return 1;
    }
}
