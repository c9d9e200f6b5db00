// The main window: carries the server host and shows its statistics.
#pragma once

#include <QWidget>

#include "host/serverhost.h"

class TForm1 : public QWidget, public TServerHost {
  Q_OBJECT
 public:
  explicit TForm1(const HostOptions& options = {}, QWidget* parent = nullptr);
  ~TForm1() override;
};
