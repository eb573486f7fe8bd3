// How a failure reads to the user. A command the program refused answers its own text ("project 7 not found"),
// shown after "Something went wrong". A call that never reached the program (the page lost its connection)
// answers the browser's words instead, "TypeError: Failed to fetch", which mean nothing to the user and are in
// English whatever the page's language: those read as the page's own "Can't reach Cairnstone right now", and the
// browser's words stay out of the headline.

import type { Translator } from '../i18n/translate';
import { errorText } from '../shell/pageInterface';

// What each engine says when a request never got an answer: Chromium, WebKit, Firefox; and the page's own text
// when no shell installed the page interface.
const UNREACHABLE = [/failed to fetch/i, /^(typeerror: )?load failed$/i, /networkerror/i, /opened outside cairnstone/i];

/** Whether a failure is the call not reaching the program, rather than the program's answer. */
export function isUnreachable(error: unknown): boolean {
  const text = errorText(error);
  return UNREACHABLE.some((pattern) => pattern.test(text));
}

/** The toast of a failed action: the page's own words when the program was not reached, else "Something went
 *  wrong: " and the program's answer. */
export function failureText(t: Translator, error: unknown): string {
  return isUnreachable(error) ? t('common.offline') : `${t('common.error')}: ${errorText(error)}`;
}
