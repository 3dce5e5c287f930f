#include "tools/kbpainter/layout.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace kbpaint {

namespace {

bool Fail(QString* error, const QString& why) {
  if (error) *error = why;
  return false;
}

// An integer member; JSON numbers with a fraction or out of range are refused.
bool Int(const QJsonValue& v, int lo, int hi, int* out) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  if (d != static_cast<double>(static_cast<long long>(d)) || d < lo || d > hi) return false;
  *out = static_cast<int>(d);
  return true;
}

}  // namespace

bool ParseLayout(const QByteArray& json, Layout* out, QString* error) {
  QJsonParseError pe{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
  if (pe.error != QJsonParseError::NoError || !doc.isObject())
    return Fail(error, QStringLiteral("not a JSON object: %1").arg(pe.errorString()));
  const QJsonObject o = doc.object();
  Layout l;
  l.pid = o.value(QStringLiteral("pid")).toString();
  if (!QRegularExpression(QStringLiteral("^[0-9A-F]{4}$")).match(l.pid).hasMatch())
    return Fail(error, QStringLiteral("pid is not four upper-case hex digits"));
  l.name = o.value(QStringLiteral("name")).toString();
  if (!Int(o.value(QStringLiteral("width")), 1, kMaxPicture, &l.width) ||
      !Int(o.value(QStringLiteral("height")), 1, kMaxPicture, &l.height))
    return Fail(error, QStringLiteral("picture size missing or out of range"));
  if (!Int(o.value(QStringLiteral("margin")), 0, std::min(l.width, l.height) / 2, &l.margin))
    return Fail(error, QStringLiteral("margin missing or out of range"));
  l.sideLeds = !o.value(QStringLiteral("side_effects")).toArray().isEmpty();

  const QJsonValue keysValue = o.value(QStringLiteral("keys"));
  if (!keysValue.isArray()) return Fail(error, QStringLiteral("no key list"));
  const QJsonArray keys = keysValue.toArray();
  if (keys.isEmpty() || keys.size() > kMaxKeys) return Fail(error, QStringLiteral("key count out of range"));
  for (qsizetype i = 0; i < keys.size(); ++i) {
    const QJsonObject k = keys[i].toObject();
    Key key;
    key.index = static_cast<int>(i);
    key.name = k.value(QStringLiteral("name")).toString();
    key.label = k.value(QStringLiteral("label")).toString();
    key.shift = k.value(QStringLiteral("shift")).toString();
    // A legend written as "upper\nlower" is a two-line legend too.
    if (key.shift.isEmpty() && key.label.contains(QLatin1Char('\n'))) {
      key.shift = key.label.section(QLatin1Char('\n'), 0, 0);
      key.label = key.label.section(QLatin1Char('\n'), 1);
    }
    const QJsonArray r = k.value(QStringLiteral("rect")).toArray();
    int left, top, right, bottom;
    if (r.size() != 4 || !Int(r[0], 0, l.width, &left) || !Int(r[1], 0, l.height, &top) ||
        !Int(r[2], 0, l.width, &right) || !Int(r[3], 0, l.height, &bottom) || right <= left || bottom <= top)
      return Fail(error, QStringLiteral("key %1 (%2): rectangle missing or outside the picture").arg(i).arg(key.name));
    key.rect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    l.keys.push_back(key);
  }
  *out = std::move(l);
  return true;
}

bool LoadLayout(const QString& path, Layout* out, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return Fail(error, QStringLiteral("cannot open %1").arg(path));
  // Layout files are a few tens of kilobytes; anything far larger is not one.
  if (f.size() > (8 << 20)) return Fail(error, QStringLiteral("%1 is too large").arg(path));
  return ParseLayout(f.readAll(), out, error);
}

}  // namespace kbpaint
