/*
 * Hands the parent to CommonEditorPage and adds no further behaviour.
 */
#include "ui/pages/output_page.h"

OutputPage::OutputPage(QWidget* parent) : CommonEditorPage(parent) {}

OutputPage::~OutputPage() = default;
