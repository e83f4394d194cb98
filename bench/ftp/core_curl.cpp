// The floor of the headless publish: a program that links what tolvineposter-cli must (Qt Core
// and libcurl), starts its application and exits without doing anything.

#include <QCoreApplication>
#include <QTimer>
#include <curl/curl.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    curl_global_cleanup();
    return status;
}
