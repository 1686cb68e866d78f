// Puts text on the system clipboard through the back end (with an HTML form when given);
// where the back end cannot, the page copies the text itself.
import { invoke } from "../backend";

export async function copyText(text: string, html?: string): Promise<void> {
  try {
    await invoke("clipboard_write", html === undefined ? { text } : { text, html });
    return;
  } catch (error) {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    if (!copied) throw error;
  }
}
