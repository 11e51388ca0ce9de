#pragma once

#include <QString>

// Paths of the built-in pictures in the Qt resource system.
QString SplashPictureResource();  // ":/valve/splash.jpg"
QString IconResource();           // ":/valve/icon.png"
