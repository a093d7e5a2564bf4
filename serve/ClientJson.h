#pragma once
// The JSON of the API: one object per client with a key per field of roster/ClientFields.h and
// the health keys of its recorded history (the keys of `tovrin-ctl list --json`), and the whole
// list as one array.

#include <QByteArray>
#include <QJsonObject>

#include "serve/ServeHub.h"
#include "serve/ServeSnapshot.h"

namespace tovrin {

// Without AHealth, or a client missing from it, every health key is null.
QJsonObject ServeClientJson(const TClientRecord& AClient, const TServeHealth* AHealth = nullptr);
// One compact array of every client of ASnapshot, in its order.
QByteArray ClientsJson(const TServeSnapshot& ASnapshot, const TServeHealth* AHealth = nullptr);

}  // namespace tovrin
