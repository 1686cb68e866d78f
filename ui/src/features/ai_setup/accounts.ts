// The two sign-ins of the AI setup: Lumivane Credits (a connection of this computer to an
// account, made in the browser through a loopback callback) and ChatGPT. Each shows its
// progress with a way to cancel it while the browser is open, and once signed in, the
// account, its plan and when it renews, with a way to sign out.
import { invoke } from "../../backend";
import type { AiSetupStatus, CreditsAccountStatus } from "../../contract/records";
import { copyText } from "../../lib/clipboard";
import { button, el } from "../../lib/dom";

// Runs a command of the screen: its refusal goes to the line under the control.
export type Run = (action: () => Promise<unknown>, note: HTMLElement, working?: string) => void;

// The sign-in pages the sign-in commands answer, kept for the "copy the address" of the
// sign-in under way.
const signInPages = new Map<"credits" | "chatgpt", string>();

function signIn(which: "credits" | "chatgpt", start: () => Promise<string>): () => Promise<string> {
  return () => start().then((page) => {
    signInPages.set(which, page);
    return page;
  });
}

// A date of the gateway's (ISO 8601) as a person reads it; the text itself when it is
// not one.
export function readableDate(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString("en-GB", { day: "numeric", month: "long", year: "numeric" });
}

export function creditsAccountLine(account: CreditsAccountStatus): string {
  const parts = [account.email ? "Connected as " + account.email : "Connected"];
  if (account.label) parts.push(account.label);
  if (account.planState && account.planState !== "none") parts.push("plan " + account.planState);
  if (account.renewsAt) parts.push("renews on " + readableDate(account.renewsAt));
  else if (account.endsAt) parts.push("ends on " + readableDate(account.endsAt));
  if (account.remaining !== null) parts.push(account.remaining.toLocaleString("en-US") + " credits left");
  return parts.join(" · ");
}

// The sign-in under way: what to do in the browser, its address to copy when no browser
// opened, and Cancel.
function waiting(text: string, address: string | null, run: Run, note: HTMLElement, cancel: () => Promise<unknown>): HTMLElement {
  const block = el("div", { className: "sign-in-progress" }, el("span", { className: "spinner" }), el("span", { text }));
  if (address) {
    block.append(button("Copy the sign-in address", () => run(() => copyText(address), note), "btn small link",
      "No browser opened? Paste this address into one: " + address));
  }
  block.append(button("Cancel", () => run(cancel, note), "btn small"));
  return block;
}

export function creditsBlock(status: AiSetupStatus, run: Run, note: HTMLElement): HTMLElement {
  const credits = status.credits;
  const block = el("div", { className: "account", attrs: { "data-account": "credits" } });
  if (credits.connecting) {
    block.append(waiting("Finish connecting in your browser…", signInPages.get("credits") ?? null, run, note, () => invoke("credits_connect_cancel")));
  } else if (credits.keySet) {
    const account = credits.status;
    block.append(el("p", { className: "account-line", text: account ? creditsAccountLine(account) : "This computer has an access key." }));
    if (account?.out) block.append(el("p", { className: "hint", text: "No credits are left: add some on the account page." }));
    else if (account?.low) block.append(el("p", { className: "hint", text: "Credits are running low." }));
    block.append(el("div", { className: "row" },
      button("Refresh", () => run(() => invoke("credits_refresh"), note, "Reading the account…"), "btn small"),
      button("Account page", () => run(() => invoke("ai_open_page", { page: "credits-account" }), note), "btn small"),
      button("Disconnect", () => run(() => invoke("credits_disconnect"), note, "Disconnecting…"), "btn small danger")));
  } else {
    const row = el("div", { className: "row" },
      button("Connect this computer", () => run(signIn("credits", () => invoke("credits_connect", { subscribe: false })), note, "Opening the browser…"), "btn primary"));
    if (credits.plan?.available) {
      row.append(button(`Subscribe (${credits.plan.priceLabel})`, () => run(signIn("credits", () => invoke("credits_connect", { subscribe: true })), note, "Opening the browser…"), "btn"));
    }
    row.append(button("Plans", () => run(() => invoke("ai_open_page", { page: "credits-plans" }), note), "btn small"));
    block.append(row, el("p", { className: "meta", text: "The browser opens to sign in; this computer is connected when you come back." }));
  }
  if (credits.statusError) block.append(el("p", { className: "hint", text: credits.statusError }));
  return block;
}

export function chatGptBlock(status: AiSetupStatus, run: Run, note: HTMLElement): HTMLElement {
  const openai = status.openai;
  const block = el("div", { className: "account", attrs: { "data-account": "chatgpt" } });
  if (openai.signingIn) {
    block.append(waiting("Finish signing in in your browser…", signInPages.get("chatgpt") ?? null, run, note, () => invoke("chatgpt_sign_in_cancel")));
  } else if (openai.account) {
    const who = ["Signed in as " + openai.account.email];
    if (openai.account.plan) who.push("ChatGPT " + openai.account.plan);
    block.append(el("p", { className: "account-line", text: who.join(" · ") }),
      el("div", { className: "row" }, button("Sign out", () => run(() => invoke("chatgpt_sign_out"), note, "Signing out…"), "btn small danger")));
  } else {
    block.append(el("div", { className: "row" },
      button("Sign in with OpenAI", () => run(signIn("chatgpt", () => invoke("chatgpt_sign_in")), note, "Opening the browser…"), "btn primary")));
  }
  return block;
}
