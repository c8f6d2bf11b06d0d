#pragma once
// Path helpers of the application shell (Qt Core only), used by the shell,
// the sequence data and the widget library's folder field.
#include <QString>

// A copy without one trailing "/"; only the last character is looked at.
QString removeTrailingSlash(const QString& path);
// The path unchanged when its suffix equals extension ignoring case, else path + "." + extension.
QString withExtension(const QString& path, const QString& extension);
// withExtension applied to the file name of the path.
QString completeFileName(const QString& path, const QString& extension);
