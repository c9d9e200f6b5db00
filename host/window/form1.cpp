/*
 * Sets up the main window's title and starting size, and hands the options to its server host
 * base.
 */
#include "host/window/form1.h"

TForm1::TForm1(const HostOptions& options, QWidget* parent) : QWidget(parent), TServerHost(options) {
  setWindowTitle(QStringLiteral("Ambrel"));
  resize(506, 375);
}

TForm1::~TForm1() = default;
