// Writing text to the system clipboard. The asynchronous clipboard exists only in a secure context and may be
// refused; the old copy command on a hidden, selected text area still works inside a click where it is not.

export async function copyText(text: string, doc: Document = document): Promise<void> {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(text);
      return;
    } catch {
      // Fall back to the copy command below.
    }
  }
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  doc.body.append(area);
  try {
    area.select();
    if (!doc.execCommand('copy')) throw new Error('the clipboard refused the text');
  } finally {
    area.remove();
  }
}
