/*
 * Returns fixed resource paths whose string data is built at compile time.
 */
#include "ValveResources.h"

QString SplashPictureResource()
{
    return QStringLiteral(":/valve/splash.jpg");
}

QString IconResource()
{
    return QStringLiteral(":/valve/icon.png");
}
