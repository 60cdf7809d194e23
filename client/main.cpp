/*
 * Runs the application with a factory for the main window, which gets the executable's folder as
 * its base path.
 */
#include "application.h"
#include "tform1.h"

#include <memory>

int main(int argc, char* argv[]) {
    Application application(argc, argv, QStringLiteral("Клиент Ловарда"),
                            QStringLiteral("lovard-client"));
    const QString ExeDir = QCoreApplication::applicationDirPath();
    return application.Run([&ExeDir]() { return std::make_unique<TForm1>(ExeDir); });
}
