#pragma once
// The application's settings stores, opened by the application shell at
// start-up and closed at shut-down (Qt Core only, so that the interface
// reaches them without the host library). Both are null outside that span;
// systemSettings is also null in the portable arrangement, where
// userSettings is the portable folder's "Settings.ini".
class QSettings;

extern QSettings* userSettings;
extern QSettings* systemSettings;
