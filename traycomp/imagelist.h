// An ordered list of icons, the picture source of an animated tray icon.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

class TImageList : public QObject {
  Q_OBJECT
 public:
  explicit TImageList(QObject* owner = nullptr) : QObject(owner) {}

  int Count() const { return static_cast<int>(icons_.size()); }
  void Add(const QIcon& icon) { icons_.append(icon); }
  // A copy of icon number index; an empty icon when index is out of range.
  QIcon GetIcon(int index) const { return index >= 0 && index < Count() ? icons_.at(index) : QIcon(); }

 private:
  QList<QIcon> icons_;
};
