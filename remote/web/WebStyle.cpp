/*
 * Holds the web pages' built-in style sheet as a compile-time constant and hands it out as a view.
 * The sheet is a raw string literal, so its quotes need no escapes and it ends only at the closing
 * parenthesis followed by css and a quote. Order matters among rules of equal weight, where the
 * later one wins: #chart-control first gets a gap of 12px with #control, then 4px and a column
 * direction from the next rule.
 */
#include "remote/web/WebStyle.h"

namespace mrl {

namespace {

// By the ids and classes the pages use; no rule depends on a script.
constexpr std::string_view kStyleSheet = R"css(/* Talvo Mirelon web pages */
html { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 14px; color: #202428; background: #f4f6f8; margin: 0; padding: 0 12px 24px; }
a { color: #1f5f9f; text-decoration: none; }
a:hover { text-decoration: underline; }
img { vertical-align: middle; }

#header { display: flex; flex-wrap: wrap; align-items: center; gap: 4px 16px; background: #ffffff; border-bottom: 2px solid #1f5f9f; padding: 8px 12px; margin: 0 -12px 8px; }
#header p { margin: 0; }
#mrl-info { font-weight: bold; font-size: 16px; }
#mrl-start-time, #page-generation-time { color: #5a6570; font-size: 12px; }
#logo { display: flex; align-items: center; gap: 12px; margin-left: auto; }
#user { font-weight: bold; }

.devicestree-links, .chartstatistic-links, .gridstatistic-links, .summarystatistic-links, .monitoring-links, .journal-links { flex-basis: 100%; display: flex; flex-wrap: wrap; gap: 2px 12px; }
.devicestree-links:empty, .chartstatistic-links:empty, .gridstatistic-links:empty, .summarystatistic-links:empty, .monitoring-links:empty, .journal-links:empty { display: none; }
.devicestree-link, .chartstatistic-link, .gridstatistic-link, .summarystatistic-link, .monitoring-link, .journal-link { margin: 0; padding: 2px 6px; border-radius: 3px; }
.selected { background: #dce8f5; font-weight: bold; }

#devicestree, #device { background: #ffffff; border: 1px solid #d0d6dc; border-radius: 4px; padding: 8px 12px; }
.device, .channel, .parameter { margin: 2px 0; }
.channel, .parameter { margin-left: 22px; }
.node-index-image, .node-status-image { display: inline-block; vertical-align: middle; margin-right: 4px; }
.node-caption { display: inline-block; vertical-align: middle; margin: 2px 0; }
.node-caption.selected { padding: 0 4px; border-radius: 3px; }

#chart, #monitoring { display: block; max-width: 100%; border: 1px solid #d0d6dc; background: #ffffff; }
#control, #chart-control, #grid-control, #summary-control { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }
#chart-control, #grid-control, #summary-control { flex-direction: column; gap: 4px; background: #ffffff; border: 1px solid #d0d6dc; border-radius: 4px; padding: 8px 12px; }
.title { font-weight: bold; margin: 0; }
.control-form { display: flex; flex-wrap: wrap; align-items: flex-end; gap: 8px 16px; background: #ffffff; border: 1px solid #d0d6dc; border-radius: 4px; padding: 8px 12px; }
#chart-control .control-form, #grid-control .control-form, #summary-control .control-form { border: none; padding: 0; }
.datetimes, .timechunk, .format { display: flex; flex-wrap: wrap; align-items: flex-end; gap: 8px; }
.datetime-start-caption, .datetime-end-caption, .timechunk-caption, .format-caption { margin: 0 0 2px; font-size: 12px; color: #5a6570; }
.format-caption { flex-basis: 100%; }
.timechunk-value-input { width: 6em; }
.submit { display: flex; gap: 4px; }
.submit-button { padding: 4px 14px; border: 1px solid #1f5f9f; border-radius: 3px; background: #1f5f9f; color: #ffffff; cursor: pointer; }
.submit-button:disabled { background: #a0aab4; border-color: #a0aab4; cursor: default; }
.hint { flex-basis: 100%; color: #8a5a00; margin: 0; }

table { border-collapse: collapse; background: #ffffff; }
th, td { border: 1px solid #d0d6dc; padding: 2px 6px; text-align: left; }
th { background: #eef2f6; }
)css";

}  // namespace

// The view points at static storage: it stays valid for the whole run, and a call copies nothing.
// Some rules depend on each other and must change together. The header's side margins of -12px
// take back the 12px side padding of html. The :empty rules hide a row of links only when its
// element holds nothing at all, since in current browsers even a space or line break between the
// tags keeps it shown. The forms inside the control boxes lose their own border and padding
// because an id with a class outweighs .control-form alone.
std::string_view WebStyleSheet() { return kStyleSheet; }

}  // namespace mrl
