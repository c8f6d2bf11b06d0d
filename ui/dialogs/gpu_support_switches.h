#pragma once
// The graphics-processor support switches "EnableCUDASupport" and
// "EnableOpenCLSupport" (default on). They live in the preferences store but
// outside the preferences record: start-up turns a switch off while that
// driver interface initialises, so a crash inside it leaves the switch off.
class QSettings;

bool isCUDASupportEnabled(QSettings& settings);
bool isOpenCLSupportEnabled(QSettings& settings);
void setCUDASupportEnabled(QSettings& settings, bool enabled);
void setOpenCLSupportEnabled(QSettings& settings, bool enabled);
void disableCUDASupport(QSettings& settings);
void enableCUDASupport(QSettings& settings);
void disableOpenCLSupport(QSettings& settings);
void enableOpenCLSupport(QSettings& settings);
