/*
 * Keeps the rows of several devices in one table, stored column by column and keyed by time:
 * FTimes is strictly ascending, and row r of FTimes, FSources, FInsertTimes and the columns
 * belongs together. Stored rows arrive through Merge, one device after another, which adds new
 * times and fills only the columns that device's read has; FindOrInsertRow with the Set methods
 * changes single rows. Float and Integer columns mark nulls in Present, View columns by NaN, and a
 * Text column may be shorter than the table. Code that inserts or erases rows must shift these
 * arrays alike.
 */
#include "windows/RowTable.h"

#include <algorithm>
#include <functional>

#include "platform/Text.h"
#include "windows/DeviceRows.h"

namespace mrl {

namespace {

// The 0 pushed for a number only keeps the values level with Present, which alone says null.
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
      break;  // rows past the stored texts have none
    case TRowTable::TColumnKind::View:
      c.Floats.push_back(std::numeric_limits<double>::quiet_NaN());
      break;
  }
}

// Opens a null cell at row r and shifts the later ones by one. A text column needs that only when
// r lies among its stored texts: with 3 texts, a row put in at 1 makes 4, while one put in at 5
// leaves 3.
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
      if (r < c.Texts.size()) c.Texts.insert(c.Texts.begin() + static_cast<std::ptrdiff_t>(r), std::string());
      break;
    case TRowTable::TColumnKind::View:
      c.Floats.insert(c.Floats.begin() + static_cast<std::ptrdiff_t>(r), std::numeric_limits<double>::quiet_NaN());
      break;
  }
}

template <class V>
void EraseFront(V& v, std::size_t n) {
  // The bound lets one call serve vectors that a column's kind leaves empty, such as Floats in an
  // Integer column.
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

}  // namespace

// Asking again for a name with the same kind returns the existing column with its cells and only
// renews the tag. Another kind discards that column and its cells, so pointers to it end, and a
// new column of nulls, one per row, goes to the end of the list.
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

// Empties the column and refills it with n nulls: no earlier value survives, whether n is larger
// or smaller than before.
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

// The row number is taken before the insertion, which may invalidate the iterator. A new time
// shifts the later rows by one, so row numbers held elsewhere go stale: with times 10 and 30,
// asking for 20 gives row 1 and moves 30 to row 2. A new row starts with source 0, no insertion
// time and null cells.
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

// Removes the rows older than aTime and returns how many; a row exactly at aTime stays. With times
// 10, 20, 30 and aTime 20, one row goes and the others move up by one.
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
    EraseFront(c->Texts, std::min(n, c->Texts.size()));
  }
  return n;
}

bool TRowTable::IsNull(const TColumn& c, std::size_t r) {
  switch (c.Kind) {
    case TColumnKind::Float:
    case TColumnKind::Integer:
      return c.Present[r] == 0;
    case TColumnKind::Text:
      return r >= c.Texts.size() || c.Texts[r].empty();
    case TColumnKind::View:
      // NaN is the only value unequal to itself.
      return c.Floats[r] != c.Floats[r];
  }
  return true;
}

void TRowTable::SetNull(TColumn& c, std::size_t r) {
  switch (c.Kind) {
    case TColumnKind::Float:
    case TColumnKind::Integer:
      // The number stays in its array, so Present must be asked before the value is used.
      c.Present[r] = 0;
      break;
    case TColumnKind::Text:
      if (r < c.Texts.size()) c.Texts[r].clear();
      break;
    case TColumnKind::View:
      c.Floats[r] = std::numeric_limits<double>::quiet_NaN();
      break;
  }
}

// An Integer column cuts the fraction (2.9 becomes 2) and a Text column ignores the call. NaN
// makes a View cell null, but in a Float column it is stored as a present value.
void TRowTable::SetFloat(TColumn& c, std::size_t r, double aValue) {
  if (c.Kind == TColumnKind::Integer) {
    // Only what an integer holds; anything else is no value.
    const bool fits = aValue >= -9223372036854775808.0 && aValue < 9223372036854775808.0;
    // NaN fails both comparisons and 2^63 the upper one, so neither reaches the cast, whose result
    // would be undefined.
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
  if (c.Kind != TColumnKind::Text) return;
  if (aValue.empty()) {
    SetNull(c, r);
    return;
  }
  // Grows the column just far enough: a first text in row 5 makes 6 strings, of which rows 0 to 4
  // are empty and so null.
  if (r >= c.Texts.size()) c.Texts.resize(r + 1);
  c.Texts[r] = std::move(aValue);
}

namespace {

// Moves row i of `from` to row aTo of `to` (sized already).
void MoveCell(TRowTable::TColumn& to, TRowTable::TColumn& from, std::size_t i, std::size_t aTo) {
  // A null moves too and wipes what stood at aTo. Text is moved out, not copied, so a source cell
  // can be taken only once.
  switch (to.Kind) {
    case TRowTable::TColumnKind::Float:
      to.Floats[aTo] = from.Floats[i];
      to.Present[aTo] = from.Present[i];
      break;
    case TRowTable::TColumnKind::Integer:
      to.Integers[aTo] = from.Integers[i];
      to.Present[aTo] = from.Present[i];
      break;
    case TRowTable::TColumnKind::Text:
      if (i < from.Texts.size() && !from.Texts[i].empty()) {
        if (aTo >= to.Texts.size()) to.Texts.resize(aTo + 1);
        to.Texts[aTo] = std::move(from.Texts[i]);
      } else if (aTo < to.Texts.size()) {
        to.Texts[aTo].clear();
      }
      break;
    case TRowTable::TColumnKind::View:
      to.Floats[aTo] = from.Floats[i];
      break;
  }
}

// An empty column of aRows rows.
void SizeNull(TRowTable::TColumn& c, std::size_t aRows) {
  switch (c.Kind) {
    case TRowTable::TColumnKind::Float:
      c.Floats.assign(aRows, 0.0);
      c.Present.assign(aRows, 0);
      break;
    case TRowTable::TColumnKind::Integer:
      c.Integers.assign(aRows, 0);
      c.Present.assign(aRows, 0);
      break;
    case TRowTable::TColumnKind::Text:
      c.Texts.clear();
      break;
    case TRowTable::TColumnKind::View:
      c.Floats.assign(aRows, std::numeric_limits<double>::quiet_NaN());
      break;
  }
}

}  // namespace

// Takes one device's rows into the table, or returns false with nothing changed when a needed
// field is absent. The rows are read into local cells first, so if Next throws midway the table
// still has the rows it had before. The cursor is walked to its end and cannot be merged a second
// time.
bool TRowTable::Merge(IDeviceRows& aRows, bool aInsertDateTime) {
  const int sourceField = aRows.FieldIndex("DataSource");
  const int timeField = aRows.FieldIndex("DataDateTime");
  const int insertField = aInsertDateTime ? aRows.FieldIndex("InsertDateTime") : -1;
  if (sourceField < 0 || timeField < 0 || (aInsertDateTime && insertField < 0)) return false;

  // The device's columns and their fields in the read.
  struct TPlan {
    std::size_t Column;
    int Field;
  };
  std::vector<TPlan> plan;
  for (std::size_t k = 0; k < FColumns.size(); ++k) {
    // View cells are not taken from the read: new rows get NaN there, and kept rows carry theirs
    // along.
    if (FColumns[k]->Kind == TColumnKind::View) continue;
    const int field = aRows.FieldIndex(FColumns[k]->Name);
    // A column the read lacks stays out of the plan, so values it has from another device are not
    // overwritten.
    if (field >= 0) plan.push_back({k, field});
  }

  // 1. The device's rows as they come.
  std::vector<int64_t> times;
  std::vector<int16_t> sources;
  std::vector<int64_t> inserts;
  std::vector<TColumn> cells(plan.size());
  for (std::size_t j = 0; j < plan.size(); ++j) cells[j].Kind = FColumns[plan[j].Column]->Kind;
  // An empty table lends its columns' storage to the read, so a window read
  // again and again writes into memory it has already (its columns get
  // the storage back below).
  if (RowCount() == 0) {
    for (std::size_t j = 0; j < plan.size(); ++j) {
      TColumn& column = *FColumns[plan[j].Column];
      std::swap(cells[j].Floats, column.Floats);
      std::swap(cells[j].Integers, column.Integers);
      std::swap(cells[j].Present, column.Present);
      cells[j].Floats.clear();
      cells[j].Integers.clear();
      cells[j].Present.clear();
    }
    std::swap(times, FTimes);
    std::swap(sources, FSources);
    std::swap(inserts, FInsertTimes);
    times.clear();
    sources.clear();
    inserts.clear();
  }
  // Room for the rows the read announces (asked only when no earlier read
  // left room: counting is a pass of its own); each cell is written once,
  // as it comes.
  const std::size_t hint = times.capacity() > 0 ? 0 : aRows.SizeHint();
  times.reserve(hint);
  sources.reserve(hint);
  if (insertField >= 0) inserts.reserve(hint);
  for (TColumn& c : cells) {
    if (c.Kind == TColumnKind::Float) c.Floats.reserve(hint);
    if (c.Kind == TColumnKind::Integer) c.Integers.reserve(hint);
    if (c.Kind == TColumnKind::Float || c.Kind == TColumnKind::Integer) c.Present.reserve(hint);
  }
  std::size_t n = 0;
  for (; aRows.Next(); ++n) {
    times.push_back(aRows.AsInteger(timeField));
    sources.push_back(static_cast<int16_t>(aRows.AsInteger(sourceField)));
    if (insertField >= 0) inserts.push_back(aRows.IsNull(insertField) ? kNoTime : aRows.AsInteger(insertField));
    for (std::size_t j = 0; j < plan.size(); ++j) {
      TColumn& c = cells[j];
      const bool null = aRows.IsNull(plan[j].Field);
      switch (c.Kind) {
        case TColumnKind::Float:
          c.Floats.push_back(null ? 0.0 : aRows.AsFloat(plan[j].Field));
          c.Present.push_back(null ? 0 : 1);
          break;
        case TColumnKind::Integer:
          c.Integers.push_back(null ? 0 : aRows.AsInteger(plan[j].Field));
          c.Present.push_back(null ? 0 : 1);
          break;
        case TColumnKind::Text:
          // Row n is addressed by number, not by push_back, because null texts add nothing to the
          // vector.
          if (!null) TRowTable::SetText(c, n, aRows.AsText(plan[j].Field));
          break;
        case TColumnKind::View:
          break;
      }
    }
  }
  times.resize(n);
  const std::size_t incoming = times.size();

  // The first device of an empty table, its times strictly ascending (the
  // read's order): its cells become the columns as they are, with no second
  // copy of millions of rows.
  if (RowCount() == 0 && std::adjacent_find(times.begin(), times.end(), std::greater_equal<int64_t>()) == times.end()) {
    if (insertField < 0) inserts.assign(incoming, kNoTime);
    std::vector<uint8_t> filled(FColumns.size(), 0);
    for (std::size_t j = 0; j < plan.size(); ++j) {
      TColumn& c = cells[j];
      TColumn& column = *FColumns[plan[j].Column];
      std::swap(column.Floats, c.Floats);
      std::swap(column.Integers, c.Integers);
      std::swap(column.Present, c.Present);
      std::swap(column.Texts, c.Texts);
      filled[plan[j].Column] = 1;
    }
    // The other devices' columns and the views: empty rows.
    for (std::size_t k = 0; k < FColumns.size(); ++k)
      if (!filled[k]) SizeNull(*FColumns[k], incoming);
    FTimes = std::move(times);
    FSources = std::move(sources);
    FInsertTimes = std::move(inserts);
    return true;
  }

  // 2. Their order by time; a time given twice keeps its reading order, so
  // the later reading wins.
  std::vector<uint32_t> order(incoming);
  for (std::size_t k = 0; k < incoming; ++k) order[k] = static_cast<uint32_t>(k);
  if (!std::is_sorted(times.begin(), times.end()))
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return times[a] < times[b]; });

  // 3. The merged times (two pointers over both ascending lists), where each
  // kept row goes and which row each reading fills.
  const std::size_t kept = RowCount();
  std::vector<int64_t> merged;
  merged.reserve(kept + incoming);
  std::vector<std::size_t> keptTo(kept);
  std::vector<std::size_t> readingTo(incoming);
  std::vector<uint8_t> created;  // per merged row: made by this device
  created.reserve(kept + incoming);
  std::size_t i = 0;
  auto keep = [&] {
    keptTo[i] = merged.size();
    merged.push_back(FTimes[i++]);
    created.push_back(0);
  };
  // Kept times 10, 30 and readings 20, 30, 30 give merged 10, 20, 30, with keptTo 0, 2, readingTo
  // 1, 2, 2 and created 0, 1, 0: both readings of 30 share the kept row.
  for (uint32_t k : order) {
    const int64_t t = times[k];
    while (i < kept && FTimes[i] < t) keep();
    if (merged.empty() || merged.back() != t) {
      if (i < kept && FTimes[i] == t)
        keep();
      else {
        merged.push_back(t);
        created.push_back(1);
      }
    }
    readingTo[k] = merged.size() - 1;
  }
  while (i < kept) keep();

  // 4. Kept rows move to their places when new rows come between them; the
  // column objects stay (views hold them).
  if (merged.size() != kept) {
    // Skipped when no time was new, as merged then equals FTimes and the kept rows are in place
    // already.
    std::vector<int16_t> newSources(merged.size(), 0);
    std::vector<int64_t> newInserts(merged.size(), kNoTime);
    for (std::size_t r = 0; r < kept; ++r) {
      newSources[keptTo[r]] = FSources[r];
      newInserts[keptTo[r]] = FInsertTimes[r];
    }
    for (auto& column : FColumns) {
      // The old cells are set aside first; moving them within one vector could overwrite cells not
      // moved yet.
      TColumn old;
      old.Kind = column->Kind;
      std::swap(old.Floats, column->Floats);
      std::swap(old.Integers, column->Integers);
      std::swap(old.Present, column->Present);
      std::swap(old.Texts, column->Texts);
      SizeNull(*column, merged.size());
      for (std::size_t r = 0; r < kept; ++r) MoveCell(*column, old, r, keptTo[r]);
    }
    FSources = std::move(newSources);
    FInsertTimes = std::move(newInserts);
    FTimes = std::move(merged);
  }

  // 5. The readings, in time order: source (-1 where devices or readings
  // disagree), the first insertion time, the device's cells.
  for (uint32_t k : order) {
    const std::size_t r = readingTo[k];
    // The flag falls at the first reading, so a second one at the same time is compared with it:
    // sources 0 then 2 give kMixedSource, and a row once mixed stays so.
    if (created[r]) {
      FSources[r] = sources[k];
      created[r] = 0;
    } else if (FSources[r] != sources[k]) {
      FSources[r] = kMixedSource;
    }
    if (insertField >= 0 && FInsertTimes[r] == kNoTime) FInsertTimes[r] = inserts[k];
    // A later reading overwrites an earlier one even with null; columns outside the plan keep
    // their cells.
    for (std::size_t j = 0; j < plan.size(); ++j) MoveCell(*FColumns[plan[j].Column], cells[j], k, r);
  }
  return true;
}

// Returns the numbers of the rows that pass, ascending. Sources outside 0 to 2, kMixedSource among
// them, cannot be excluded: with only source 1 excluded, sources 0, 1, -1, 2 give rows 0, 2, 3.
// The numbers hold only until rows are inserted or erased.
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
