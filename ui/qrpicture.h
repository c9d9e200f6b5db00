// A QR code of a text as a crisp picture: whole device pixels per module and
// a quiet zone of four modules, made with libqrencode.
#pragma once

#include <QPixmap>
#include <QString>

// At least sideLogical logical pixels a side on a screen of the given pixel
// ratio, black on white; a null picture when the text does not fit a code.
QPixmap QrPicture(const QString& text, int sideLogical, qreal devicePixelRatio);
