#include "windows/RowTable.h"

#include <algorithm>

#include "platform/Text.h"
#include "windows/DeviceRows.h"

namespace mrl {

namespace {

void PushNull(TRowTable::TColumn& c) {
  switch (c.Kind) {
    case TRowTable::TColumnKind::Float:
      c.Floats.push_back(0);
      c.Present.push_back(0);
      break;
    case TRowTable::TColumnKind::Integer:
      c.Integers.push_back(0);
      c.Present.push_back(0);
      break;
    case TRowTable::TColumnKind::Text:
      c.Texts.emplace_back();
      break;
    case TRowTable::TColumnKind::View:
      c.Floats.push_back(std::numeric_limits<double>::quiet_NaN());
      break;
  }
}

void InsertNull(TRowTable::TColumn& c, std::size_t r) {
  switch (c.Kind) {
    case TRowTable::TColumnKind::Float:
      c.Floats.insert(c.Floats.begin() + static_cast<std::ptrdiff_t>(r), 0.0);
      c.Present.insert(c.Present.begin() + static_cast<std::ptrdiff_t>(r), uint8_t{0});
      break;
    case TRowTable::TColumnKind::Integer:
      c.Integers.insert(c.Integers.begin() + static_cast<std::ptrdiff_t>(r), int64_t{0});
      c.Present.insert(c.Present.begin() + static_cast<std::ptrdiff_t>(r), uint8_t{0});
      break;
    case TRowTable::TColumnKind::Text:
      c.Texts.insert(c.Texts.begin() + static_cast<std::ptrdiff_t>(r), std::string());
      break;
    case TRowTable::TColumnKind::View:
      c.Floats.insert(c.Floats.begin() + static_cast<std::ptrdiff_t>(r), std::numeric_limits<double>::quiet_NaN());
      break;
  }
}

void PushCopy(TRowTable::TColumn& to, const TRowTable::TColumn& from, std::size_t r) {
  switch (to.Kind) {
    case TRowTable::TColumnKind::Float:
      to.Floats.push_back(from.Floats[r]);
      to.Present.push_back(from.Present[r]);
      break;
    case TRowTable::TColumnKind::Integer:
      to.Integers.push_back(from.Integers[r]);
      to.Present.push_back(from.Present[r]);
      break;
    case TRowTable::TColumnKind::Text:
      to.Texts.push_back(from.Texts[r]);
      break;
    case TRowTable::TColumnKind::View:
      to.Floats.push_back(from.Floats[r]);
      break;
  }
}

template <class V>
void EraseFront(V& v, std::size_t n) {
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

}  // namespace

TRowTable::TColumn* TRowTable::AddColumn(std::string_view aName, TColumnKind aKind, const void* aTag) {
  for (auto it = FColumns.begin(); it != FColumns.end(); ++it) {
    if (!SameText((*it)->Name, aName)) continue;
    if ((*it)->Kind == aKind) {
      (*it)->Tag = aTag;
      return it->get();
    }
    FColumns.erase(it);
    break;
  }
  auto column = std::make_unique<TColumn>();
  column->Name = std::string(aName);
  column->Kind = aKind;
  column->Tag = aTag;
  ResizeColumn(*column, RowCount());
  FColumns.push_back(std::move(column));
  return FColumns.back().get();
}

void TRowTable::RemoveColumn(std::string_view aName) {
  FColumns.erase(std::remove_if(FColumns.begin(), FColumns.end(),
                                [&](const std::unique_ptr<TColumn>& c) { return SameText(c->Name, aName); }),
                 FColumns.end());
}

TRowTable::TColumn* TRowTable::FindColumn(std::string_view aName) const {
  for (const auto& c : FColumns)
    if (SameText(c->Name, aName)) return c.get();
  return nullptr;
}

void TRowTable::ResizeColumn(TColumn& c, std::size_t n) {
  c.Floats.clear();
  c.Integers.clear();
  c.Present.clear();
  c.Texts.clear();
  for (std::size_t i = 0; i < n; ++i) PushNull(c);
}

void TRowTable::ClearRows() {
  FSources.clear();
  FTimes.clear();
  FInsertTimes.clear();
  for (auto& c : FColumns) ResizeColumn(*c, 0);
}

std::size_t TRowTable::FindRow(int64_t aTime) const {
  const auto it = std::lower_bound(FTimes.begin(), FTimes.end(), aTime);
  return it != FTimes.end() && *it == aTime ? static_cast<std::size_t>(it - FTimes.begin()) : npos;
}

std::size_t TRowTable::FindOrInsertRow(int64_t aTime, bool& aCreated) {
  const auto it = std::lower_bound(FTimes.begin(), FTimes.end(), aTime);
  const auto r = static_cast<std::size_t>(it - FTimes.begin());
  aCreated = it == FTimes.end() || *it != aTime;
  if (!aCreated) return r;
  FTimes.insert(it, aTime);
  FSources.insert(FSources.begin() + static_cast<std::ptrdiff_t>(r), int16_t{0});
  FInsertTimes.insert(FInsertTimes.begin() + static_cast<std::ptrdiff_t>(r), kNoTime);
  for (auto& c : FColumns) InsertNull(*c, r);
  return r;
}

std::size_t TRowTable::EraseRowsBefore(int64_t aTime) {
  const auto n = static_cast<std::size_t>(std::lower_bound(FTimes.begin(), FTimes.end(), aTime) - FTimes.begin());
  if (n == 0) return 0;
  EraseFront(FTimes, n);
  EraseFront(FSources, n);
  EraseFront(FInsertTimes, n);
  for (auto& c : FColumns) {
    EraseFront(c->Floats, n);
    EraseFront(c->Integers, n);
    EraseFront(c->Present, n);
    EraseFront(c->Texts, n);
  }
  return n;
}

bool TRowTable::IsNull(const TColumn& c, std::size_t r) {
  switch (c.Kind) {
    case TColumnKind::Float:
    case TColumnKind::Integer:
      return c.Present[r] == 0;
    case TColumnKind::Text:
      return c.Texts[r].empty();
    case TColumnKind::View:
      return c.Floats[r] != c.Floats[r];
  }
  return true;
}

void TRowTable::SetNull(TColumn& c, std::size_t r) {
  switch (c.Kind) {
    case TColumnKind::Float:
    case TColumnKind::Integer:
      c.Present[r] = 0;
      break;
    case TColumnKind::Text:
      c.Texts[r].clear();
      break;
    case TColumnKind::View:
      c.Floats[r] = std::numeric_limits<double>::quiet_NaN();
      break;
  }
}

void TRowTable::SetFloat(TColumn& c, std::size_t r, double aValue) {
  if (c.Kind == TColumnKind::Integer) {
    // Only what an integer holds; anything else is no value.
    const bool fits = aValue >= -9223372036854775808.0 && aValue < 9223372036854775808.0;
    c.Integers[r] = fits ? static_cast<int64_t>(aValue) : 0;
    c.Present[r] = fits ? 1 : 0;
    return;
  }
  if (c.Kind == TColumnKind::Text) return;
  c.Floats[r] = aValue;
  if (c.Kind == TColumnKind::Float) c.Present[r] = 1;
}

void TRowTable::SetInteger(TColumn& c, std::size_t r, int64_t aValue) {
  if (c.Kind != TColumnKind::Integer) {
    SetFloat(c, r, static_cast<double>(aValue));
    return;
  }
  c.Integers[r] = aValue;
  c.Present[r] = 1;
}

void TRowTable::SetText(TColumn& c, std::size_t r, std::string aValue) {
  if (c.Kind == TColumnKind::Text) c.Texts[r] = std::move(aValue);
}

bool TRowTable::Merge(IDeviceRows& aRows, bool aInsertDateTime) {
  const int sourceField = aRows.FieldIndex("DataSource");
  const int timeField = aRows.FieldIndex("DataDateTime");
  const int insertField = aInsertDateTime ? aRows.FieldIndex("InsertDateTime") : -1;
  if (sourceField < 0 || timeField < 0 || (aInsertDateTime && insertField < 0)) return false;

  struct TPlan {
    std::size_t Column;
    int Field;
  };
  std::vector<TPlan> plan;
  TRowTable out;
  for (std::size_t k = 0; k < FColumns.size(); ++k) {
    const TColumn& c = *FColumns[k];
    auto column = std::make_unique<TColumn>();
    column->Name = c.Name;
    column->Kind = c.Kind;
    column->Tag = c.Tag;
    out.FColumns.push_back(std::move(column));
    if (c.Kind == TColumnKind::View) continue;
    const int field = aRows.FieldIndex(c.Name);
    if (field >= 0) plan.push_back({k, field});
  }

  const std::size_t kept = RowCount();
  auto copyKept = [&](std::size_t i) {
    out.FSources.push_back(FSources[i]);
    out.FTimes.push_back(FTimes[i]);
    out.FInsertTimes.push_back(FInsertTimes[i]);
    for (std::size_t k = 0; k < FColumns.size(); ++k) PushCopy(*out.FColumns[k], *FColumns[k], i);
  };
  std::size_t i = 0;
  while (aRows.Next()) {
    const int64_t t = aRows.AsInteger(timeField);
    const auto source = static_cast<int16_t>(aRows.AsInteger(sourceField));
    const int64_t inserted =
        insertField >= 0 && !aRows.IsNull(insertField) ? aRows.AsInteger(insertField) : kNoTime;
    while (i < kept && FTimes[i] < t) copyKept(i++);
    std::size_t r;
    bool created = false;
    if (!out.FTimes.empty() && out.FTimes.back() >= t) {
      // The time again (a table without the unique index), or a row out of order.
      r = out.FindOrInsertRow(t, created);
    } else if (i < kept && FTimes[i] == t) {
      copyKept(i++);
      r = out.FTimes.size() - 1;
    } else {
      out.FSources.push_back(source);
      out.FTimes.push_back(t);
      out.FInsertTimes.push_back(kNoTime);
      for (auto& c : out.FColumns) PushNull(*c);
      r = out.FTimes.size() - 1;
      created = true;
    }
    if (created)
      out.FSources[r] = source;
    else if (out.FSources[r] != source)
      out.FSources[r] = kMixedSource;
    if (out.FInsertTimes[r] == kNoTime) out.FInsertTimes[r] = inserted;
    for (const TPlan& p : plan) {
      TColumn& c = *out.FColumns[p.Column];
      if (aRows.IsNull(p.Field)) {
        SetNull(c, r);
        continue;
      }
      switch (c.Kind) {
        case TColumnKind::Float:
          c.Floats[r] = aRows.AsFloat(p.Field);
          c.Present[r] = 1;
          break;
        case TColumnKind::Integer:
          c.Integers[r] = aRows.AsInteger(p.Field);
          c.Present[r] = 1;
          break;
        case TColumnKind::Text:
          c.Texts[r] = aRows.AsText(p.Field);
          break;
        case TColumnKind::View:
          break;
      }
    }
  }
  while (i < kept) copyKept(i++);

  // The column objects stay (views hold them); their cells are replaced.
  FSources = std::move(out.FSources);
  FTimes = std::move(out.FTimes);
  FInsertTimes = std::move(out.FInsertTimes);
  for (std::size_t k = 0; k < FColumns.size(); ++k) {
    TColumn& to = *FColumns[k];
    TColumn& from = *out.FColumns[k];
    to.Floats = std::move(from.Floats);
    to.Integers = std::move(from.Integers);
    to.Present = std::move(from.Present);
    to.Texts = std::move(from.Texts);
  }
  return true;
}

std::vector<uint32_t> TRowTable::Filter(const bool aExcluded[3]) const {
  std::vector<uint32_t> rows;
  rows.reserve(FSources.size());
  for (std::size_t r = 0; r < FSources.size(); ++r) {
    const int16_t s = FSources[r];
    if (s >= 0 && s <= 2 && aExcluded[s]) continue;
    rows.push_back(static_cast<uint32_t>(r));
  }
  return rows;
}

}  // namespace mrl
