/*
 * Keeps a formula together with named variables bound to parameters by GUID, and carries those
 * bindings through saving, loading and copying. FVariables holds the lasting bindings, while
 * Prepare turns them into the pointers of FPreparedVariables and skips those it cannot find.
 * Loading and InitializeParameter end with Prepare; Assign does not, so the prepared list reflects
 * the copied bindings only after a separate Prepare.
 */
#include "core/CalculatedParameter.h"

#include <algorithm>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "platform/Expression.h"
#include "platform/Numbers.h"

namespace mrl {

void SaveFormulaVariables(TMemIniFile& aMemIniFile, const std::string& aSection,
                          const std::vector<TFormulaVariable>& aVariables) {
  for (std::size_t i = 0; i < aVariables.size(); ++i) {
    const std::string index = IntToStr(static_cast<int64_t>(i));
    aMemIniFile.WriteString(aSection, "VariableName" + index, aVariables[i].Name);
    aMemIniFile.WriteGUID(aSection, "VariableGUID" + index, aVariables[i].GUID);
  }
}

std::vector<TFormulaVariable> LoadFormulaVariables(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  std::vector<TFormulaVariable> variables;
  for (int64_t i = 0;; ++i) {
    const std::string index = IntToStr(i);
    // The first missing name ends the list, so the numbers must run without gaps: with names 0, 1
    // and 3 stored, only two variables are read.
    if (!aMemIniFile.ValueExists(aSection, "VariableName" + index)) break;
    variables.push_back({aMemIniFile.ReadString(aSection, "VariableName" + index, ""),
                         aMemIniFile.ReadGUID(aSection, "VariableGUID" + index, GUID_NULL)});
  }
  return variables;
}

void TCalculatedParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TParameter::SaveParameter(aMemIniFile, aSection);
  SaveFormulaVariables(aMemIniFile, aSection, FVariables);
  aMemIniFile.WriteString(aSection, "Formula", FFormula);
}

void TCalculatedParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TParameter::LoadParameter(aMemIniFile, aSection);
  FVariables = LoadFormulaVariables(aMemIniFile, aSection);
  // The current formula is the default, so a section without the key leaves it unchanged.
  FFormula = aMemIniFile.ReadString(aSection, "Formula", FFormula);
  // A stored formula this build cannot compile must not cost the whole
  // device: the parameter stays in calculation error until it is fixed.
  try {
    Prepare();
  } catch (const EExpressionError&) {
  }
}

void TCalculatedParameter::Assign(const TParameter& aParameter) {
  TParameter::Assign(aParameter);
  const auto* source = dynamic_cast<const TCalculatedParameter*>(&aParameter);
  // A source that is not calculated gives only its base part; the variables and formula here stay
  // as they were.
  if (source == nullptr) return;
  const TDevice* sourceDevice = source->OwnerDevice();
  TDevice* device = OwnerDevice();
  std::vector<TVariable> variables;
  for (const TVariable& v : source->FVariables) {
    TVariable copy = v;
    // The search covers the source's device alone, so a variable bound to another device finds
    // nothing here and keeps its GUID.
    const auto* p = sourceDevice != nullptr ? dynamic_cast<const TParameter*>(sourceDevice->FindObject(v.GUID))
                                            : nullptr;
    if (p != nullptr) {
      // A copy that is not built like the source keeps the GUID where it has
      // no parameter at that position.
      const TParameter* target = nullptr;
      // Within the source's own channel the position in the channel counts: if the source reads
      // index 2 of its channel, the copy reads index 2 of the channel it sits in. Parameters of
      // other channels are matched by their position in the whole device.
      if (p->Owner() == source->Owner()) {
        const int index = p->IndexInChannel();
        if (FOwner != nullptr && index >= 0 && static_cast<std::size_t>(index) < FOwner->Parameters().size())
          target = FOwner->Parameters()[static_cast<std::size_t>(index)].get();
      } else if (device != nullptr) {
        const int index = p->IndexInDevice();
        const std::vector<TParameter*> parameters = device->Parameters();
        if (index >= 0 && static_cast<std::size_t>(index) < parameters.size())
          target = parameters[static_cast<std::size_t>(index)];
      }
      if (target != nullptr) copy.GUID = target->GUID();
    }
    variables.push_back(std::move(copy));
  }
  // The new list is built aside and moved in only now, so the loop reads an intact
  // source->FVariables even if the source is this object.
  FVariables = std::move(variables);
  FFormula = source->FFormula;
}

void TCalculatedParameter::Prepare() {
  // Pointers from an earlier run are dropped first, so a parameter that can no longer be found
  // leaves no entry behind.
  FPreparedVariables.clear();
  const TDevice* device = OwnerDevice();
  for (const TVariable& v : FVariables) {
    // The own device first: it is not yet in the device list while it is
    // being loaded or built.
    TParameter* parameter = device != nullptr ? dynamic_cast<TParameter*>(device->FindObject(v.GUID)) : nullptr;
    if (parameter == nullptr) parameter = FindParameter(v.GUID);
    if (parameter == nullptr) continue;
    // Of several variables with one name, the first whose parameter is found wins; an unresolved
    // X0 does not block a later X0.
    const bool known = std::any_of(FPreparedVariables.begin(), FPreparedVariables.end(),
                                   [&](const TPreparedVariable& p) { return p.Name == v.Name; });
    if (!known) FPreparedVariables.push_back({v.Name, parameter});
  }
}

void TCalculatedParameter::InitializeParameter(const std::vector<TParameter*>& aVariables,
                                               const std::string& aFormula) {
  FVariables.clear();
  // Names follow the order of the list, so two parameters become X0 and X1. The entries must not
  // be null, as each is asked for its GUID.
  for (std::size_t i = 0; i < aVariables.size(); ++i)
    FVariables.push_back({"X" + IntToStr(static_cast<int64_t>(i)), aVariables[i]->GUID()});
  FFormula = aFormula;
  Prepare();
}

std::string TCalculatedParameter::ResolvedFormula() const {
  // One pass over the text, taking the longest variable name at each place,
  // so that X1 does not eat the front of X10.
  std::string result;
  std::size_t i = 0;
  while (i < FFormula.size()) {
    const TVariable* best = nullptr;
    for (const TVariable& v : FVariables)
      if (!v.Name.empty() && FFormula.compare(i, v.Name.size(), v.Name) == 0 &&
          (best == nullptr || v.Name.size() > best->Name.size()))
        best = &v;
    if (best == nullptr) {
      result += FFormula[i++];
      continue;
    }
    // The inserted GUID text is not scanned again, because i moves through FFormula only; a
    // variable name that happens to occur inside a GUID stays untouched. An unbound variable keeps
    // its name.
    result += FindParameter(best->GUID) != nullptr ? GUIDToString(best->GUID) : best->Name;
    i += best->Name.size();
  }
  return result;
}

bool TCalculatedParameter::HasExternalVariables() const {
  const TDevice* device = OwnerDevice();
  for (const TVariable& v : FVariables) {
    const TParameter* parameter = FindParameter(v.GUID);
    // One unresolved or foreign variable settles the answer, and a formula without variables has
    // none. Unlike Prepare, this does not search the own device separately.
    if (parameter == nullptr || parameter->OwnerDevice() != device) return true;
  }
  return false;
}

}  // namespace mrl
