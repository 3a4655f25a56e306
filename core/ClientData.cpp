/*
 * Supplies the display name used for a relayed reading whose client model gives none of its own.
 */
#include "core/ClientData.h"

#include "core/LanguageManager.h"

namespace mrl {

namespace {

MRL_RESOURCESTRING(rsClientDataUnknownDevice, "Неизвестный прибор");

const TEnglishTwins kTwins{{&rsClientDataUnknownDevice, "Unknown device"}};

}  // namespace

std::string TClientData::CommonName() const { return LoadResString(rsClientDataUnknownDevice); }

}  // namespace mrl
