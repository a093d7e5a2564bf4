/*
 * Builds one flat JSON object per client from the field table plus the health keys, and joins
 * those objects by hand into an array.
 */
#include "serve/ClientJson.h"

#include <QJsonDocument>

#include "roster/ClientFields.h"

namespace tovrin {

QJsonObject ServeClientJson(const TClientRecord& AClient, const TServeHealth* AHealth) {
  const TClientView view = AClient.View();
  QJsonObject object;
  for (const TClientField& field : ClientFields())
    object.insert(field.Name, FieldJson(field.Value(view)));
  // An address not in the hash yields a default TClientHealth, the same as no hash, so both cases
  // take one path.
  InsertHealthJson(object, AHealth ? AHealth->value(AClient.Address) : TClientHealth{});
  return object;
}

QByteArray ClientsJson(const TServeSnapshot& ASnapshot, const TServeHealth* AHealth) {
  // Object by object: one array of ten thousand objects costs the JSON library more.
  QByteArray out("[");
  out.reserve(qsizetype(ASnapshot.Clients.size()) * 480 + 2);
  for (const TClientRecord& client : ASnapshot.Clients) {
    // Size 1 means only the opening bracket is there, so the first object gets no comma.
    if (out.size() > 1) out += ',';
    out += QJsonDocument(ServeClientJson(client, AHealth)).toJson(QJsonDocument::Compact);
  }
  out += ']';
  return out;
}

}  // namespace tovrin
