// Draws the program's own pictures into resources/icons/ (the window and tray
// icons, and the larger sizes installed for the desktop). Not part of the build;
// run once after changing a picture:
//   g++ -std=c++20 -fPIC resources/drawpictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/drawpictures
//   QT_QPA_PLATFORM=offscreen /tmp/drawpictures resources/icons
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// An amber disc with a white letter A: the application and tray icon.
QImage ApplicationIcon(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  QRadialGradient amber(QPointF(24, 20), 44);
  amber.setColorAt(0, QColor(0xFF, 0xD2, 0x6A));
  amber.setColorAt(0.6, QColor(0xF0, 0x9A, 0x1A));
  amber.setColorAt(1, QColor(0xB8, 0x5C, 0x00));
  p.setPen(QPen(QColor(0x6B, 0x34, 0x00), 3));
  p.setBrush(amber);
  p.drawEllipse(QRectF(3, 3, 58, 58));
  QPen letter(Qt::white, 8.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(letter);
  p.setBrush(Qt::NoBrush);
  QPainterPath a;
  a.moveTo(17, 50);
  a.lineTo(32, 13);
  a.lineTo(47, 50);
  a.moveTo(23.5, 37);
  a.lineTo(40.5, 37);
  p.drawPath(a);
  return img;
}

// A blue disc with a white "i": the picture of the About button.
QImage AboutPicture(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  QLinearGradient blue(0, 0, 0, 24);
  blue.setColorAt(0, QColor(0x5A, 0x9B, 0xF0));
  blue.setColorAt(1, QColor(0x1C, 0x4F, 0xB0));
  p.setPen(QPen(QColor(0x12, 0x33, 0x75), 1.2));
  p.setBrush(blue);
  p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(10.2, 5, 3.6, 3.6));
  p.drawRoundedRect(QRectF(10.4, 10, 3.2, 9.5), 1, 1);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  for (int size : {16, 22, 32, 48, 64, 128, 256})
    ApplicationIcon(size).save(dir + QStringLiteral("/ambrel-%1.png").arg(size));
  AboutPicture(24).save(dir + QStringLiteral("/about-24.png"));
  AboutPicture(48).save(dir + QStringLiteral("/about-48.png"));
  return 0;
}
