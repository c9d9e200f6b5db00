/*
 * Encodes text as a QR code and paints it module by module into a pixmap, or returns a null pixmap
 * when encoding fails.
 */
#include "ui/qrpicture.h"

#include <qrencode.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {
constexpr int kQuietModules = 4;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
}  // namespace

QPixmap QrPicture(const QString& text, int sideLogical, qreal devicePixelRatio) {
  const QByteArray utf8 = text.toUtf8();
  // Medium correction: survives a glare on the screen and keeps the modules large.
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return {};
  // The border counts on both sides: 25 modules become 33. For side 200 at ratio 1 the scale
  // rounds up to 7, giving 231 pixels, so the picture can exceed sideLogical.
  const int modules = code->width + 2 * kQuietModules;
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  // Whole device pixels per module, never blurred by scaling.
  const int scale = std::max(1, static_cast<int>(std::ceil(sideLogical * ratio / modules)));
  QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The enclosing block ends the painter before the image is converted.
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
      for (int x = 0; x < code->width; ++x)
        if (code->data[y * code->width + x] & 1)
          painter.fillRect((x + kQuietModules) * scale, (y + kQuietModules) * scale, scale, scale, Qt::black);
  }
  QPixmap picture = QPixmap::fromImage(image);
  picture.setDevicePixelRatio(ratio);
  return picture;
}
