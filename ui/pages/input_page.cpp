/*
 * Hands the parent to CommonEditorPage and adds no further behaviour.
 */
#include "ui/pages/input_page.h"

InputPage::InputPage(QWidget* parent) : CommonEditorPage(parent) {}

InputPage::~InputPage() = default;
