// The pane's elements: plain element records the engine draws.
import type { Element, Overview, ProjectState, Question, Run, ViewState } from "../types/index.d.ts";
import { ANSWER_LABELS, latestSkipped, productBugs, reversals, skippedLine, statusLine } from "./tavix.ts";

const text = (value: string, style?: string): Element => ({ kind: "text", value, ...(style ? { style } : {}) });
const button = (label: string, action: string, arg = "", extra: Record<string, unknown> = {}): Element => ({
  kind: "button",
  label,
  action,
  arg,
  ...extra,
});

export function questionCard(questions: Question[]): Element[] {
  const oldest = questions[0];
  if (!oldest) return [];
  const q = oldest.question;
  const out: Element[] = [
    text(`${q.loop} ${q.scope} wants to reach outside its copy of the repository`, "bold warning"),
    text(`Command  ${q.written}`),
    text(`Folder   ${q.folder}`),
  ];
  for (const answer of ["once", "run", "reject"] as const) {
    if (q.choices.includes(answer)) out.push(button(ANSWER_LABELS[answer]!, "answer", `${oldest.requestId}/${answer}`));
  }
  if (questions.length > 1) out.push(text(`${questions.length - 1} more waiting`, "dim"));
  return out;
}

export function skippedCard(runs: Run[], view: ViewState): Element[] {
  const skipped = latestSkipped(runs);
  if (!skipped) return [];
  const checked = view.skipped.runId === skipped.runId ? view.skipped.checked : [];
  const out: Element[] = [text(`${skippedLine(skipped.unanswered)}, so its calls there were refused`, "bold warning")];
  for (const entry of skipped.unanswered) {
    out.push(button(`${checked.includes(entry.folder) ? "[x]" : "[ ]"} ${entry.folder}`, "folder", entry.folder));
  }
  const n = skipped.unanswered.filter((u) => checked.includes(u.folder)).length;
  out.push(button(n === 0 ? "Choose folders to try again" : n === 1 ? "Try again with 1 folder" : `Try again with ${n} folders`, "retry-folders", "", { primary: true }));
  out.push(text("Unchecked folders stay declined for that run.", "dim"));
  return out;
}

function componentRow(o: Overview): Element {
  const tone = productBugs(o).length + reversals(o).length > 0 ? "error" : o.model ? "success" : "plain";
  return button(statusLine(o), "open", o.component.key, { style: tone });
}

export function pane(project: ProjectState, view: ViewState, questions: Question[]): Element[] {
  const out: Element[] = [...questionCard(questions), ...skippedCard(view.runs, view)];
  if (project.phase !== "ready") {
    out.push(text(project.phase === "failed" ? project.problem : "Reading Tavix…", project.phase === "failed" ? "error" : undefined));
    return out;
  }
  out.push({
    kind: "bar",
    children: [
      ...(view.component === null
        ? [button("Overview", "tab", "overview", { hotkey: "o" }), button("Project", "tab", "project", { hotkey: "p" })]
        : []),
      button(`Base ${project.base}`, "base"),
      button("Refresh", "refresh", "", { hotkey: "h" }),
      button("Close", "close"),
    ],
  });
  const overviews = Object.values(project.overviews);
  if (view.component !== null) {
    const o = project.overviews[view.component];
    if (!o) return [...out, text("Component no longer exists.")];
    out.push(button("‹", "back", "", { focus: true }), text(o.component.name, "bold"));
    out.push(text(o.model ? (o.model.standing ?? "up to date") : "not modeled", "dim"));
    if (o.model) {
      const holding = o.properties.filter((p) => p.state === "holds").length;
      out.push(text(`Properties  ${holding}/${o.properties.length}`));
      for (const p of o.properties) out.push(button(`${p.state === "holds" ? "✓" : p.state === "violated" ? "✗" : " "} ${p.name}`, "property", `${o.component.key}/property/${p.name}`));
      out.push(text(`Tests  ${o.coverage.tested}/${o.coverage.transitions}`));
      for (const t of o.coverage.untested) out.push(text(t.title, "dim"));
      out.push(text(`Bugs  ${productBugs(o).length + reversals(o).length} open`));
      for (const r of reversals(o)) {
        out.push(button("Keep as a bug", "settle", `${r.id}/earlier`), button("Accept new verdict", "settle", `${r.id}/proposed`));
        out.push(text(`? ${r.property ?? r.kind}  ${r.needsDecision!.earlier!.summary}`));
        out.push(text(`  Triage now says ${r.needsDecision!.proposed!.verdict}: ${r.needsDecision!.proposed!.summary}`));
      }
      for (const b of productBugs(o)) out.push(text(`✗ ${b.property ?? b.kind}  ${b.summary}`, "error"));
    } else {
      out.push(button("Model", "model", o.component.key));
    }
    return out;
  }
  const shown = view.tab === "overview" ? overviews.filter((o) => project.active.includes(o.component.key)) : overviews;
  if (view.tab === "overview") out.push(button("Review branch", "review", "", { hotkey: "r", primary: true }));
  out.push(text("Components", "bold"), ...shown.map(componentRow));
  return out;
}
