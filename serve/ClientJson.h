#pragma once
// The JSON of the API: one object per client with a key per field of roster/ClientFields.h
// (the keys of `tovrin-ctl list --json`), and the whole list as one array.

#include <QByteArray>
#include <QJsonObject>

#include "serve/ServeSnapshot.h"

namespace tovrin {

QJsonObject ServeClientJson(const TClientRecord& AClient);
// One compact array of every client of ASnapshot, in its order.
QByteArray ClientsJson(const TServeSnapshot& ASnapshot);

}  // namespace tovrin
