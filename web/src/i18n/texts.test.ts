import { describe, expect, it } from 'vitest';
import { TEXTS } from './texts';
import manifest from './keys.manifest.json';

const table: Record<string, readonly [string, string]> = TEXTS;
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{([^{}]+)\}/g)].map((m) => m[1]))].sort();

describe('text table', () => {
  const listed = new Map((manifest as Array<[string, string[]]>).map(([key, names]) => [key, [...names].sort()]));

  it('has exactly the listed keys', () => {
    // The original 543 keys, plus singulars for counts that can be 1 (`map.next.generateOne`,
    // `removed.project.metaOne`…), the texts of an unreachable program and a retry, the usage page's first count
    // and the words for every event kind.
    expect(listed.size).toBe(570);
    const keys = Object.keys(table);
    expect(keys.filter((k) => !listed.has(k))).toEqual([]);
    expect([...listed.keys()].filter((k) => !(k in table))).toEqual([]);
  });

  it('has a non-empty text in both languages for every key', () => {
    const empty = Object.entries(table).filter(([, [en, es]]) => !en.trim() || !es.trim());
    expect(empty.map(([key]) => key)).toEqual([]);
  });

  it('uses exactly the listed placeholders in both languages', () => {
    const wrong: string[] = [];
    for (const [key, [en, es]] of Object.entries(table)) {
      const want = JSON.stringify(listed.get(key));
      if (JSON.stringify(placeholders(en)) !== want) wrong.push(`${key} en ${JSON.stringify(placeholders(en))}`);
      if (JSON.stringify(placeholders(es)) !== want) wrong.push(`${key} es ${JSON.stringify(placeholders(es))}`);
    }
    expect(wrong).toEqual([]);
  });

  it('writes quotes the way each language does', () => {
    const wrong = Object.entries(table).filter(
      ([, [en, es]]) => /[«»]/.test(en) || /[“”]/.test(es) || /"/.test(en) || /"/.test(es),
    );
    expect(wrong.map(([key]) => key)).toEqual([]);
  });
});

describe('texts given word for word', () => {
  const given: Array<[key: string, en: string, es?: string]> = [
    ['common.error', 'Something went wrong', 'Algo ha fallado'],
    ['common.undo', 'Undo', 'Deshacer'],
    ['share.undone', 'Undone', 'Deshecho'],
    ['time.now', 'just now', 'ahora'],
    ['time.minutes', '{n} min ago', 'hace {n} min'],
    ['time.hours', '{n} h ago', 'hace {n} h'],
    ['time.days', '{n} d ago', 'hace {n} d'],
    [
      'review.keys',
      'J/K move · A accept · G global · D discard · E edit',
      'J/K moverte · A aceptar · G global · D descartar · E editar',
    ],
    [
      'clip.copyHint',
      'Copy it to paste in another project as an idea of its own (⌘C)',
      'Copiar para pegarla en otro proyecto como una idea propia de él (⌘C)',
    ],
    [
      'tour.search.body',
      'All your ideas on one page. Press ⌘K anywhere to search.',
      'Todas tus ideas en una página. Pulsa ⌘K desde cualquier sitio para buscar.',
    ],
    ['settings.claudeMissing', 'Claude Code was not found on this Mac.', 'No encuentro Claude Code en este Mac.'],
    [
      'project.briefing.stats',
      '{chars} characters · ~{tokens} tokens · {included} memories',
      '{chars} caracteres · ~{tokens} tokens · {included} memorias',
    ],
    ['cloud.usage', '{items} items · {size} of {limit}', '{items} elementos · {size} de {limit}'],
    ['tour.count', '{n} of {total}', '{n} de {total}'],
    ['cloud.err.offline', "Can't reach Cairnstone Cloud. It will retry on its own."],
    ['cloud.err.key_needed', 'The recovery key from your other Mac is needed.'],
    ['cloud.err.wrong_key', "That isn't your account's key."],
    ['cloud.err.invalid_key', "The key doesn't look right (13 groups of 4)."],
    ['cloud.err.key_changed', 'The cloud copy was reset with a new key from another Mac. Type the new key.'],
    ['cloud.err.no_key', 'The cloud copy was reset from another Mac. Type the new key.'],
    ['cloud.err.signed_out', 'You were signed out. Sign in again.'],
    ['cloud.err.sign_in_expired', 'Sign-in expired. Try again.'],
    ['cloud.err.too_many_devices', 'Your account already has the most Macs allowed. Sign out on one of them.'],
    ['cloud.err.quota_exceeded', "You've reached the storage limit."],
    ['cloud.err.sync_failed', 'The last sync failed. It will retry on its own.'],
    ['cloud.err.delete_failed', "The account couldn't be deleted, and nothing was deleted. Try again."],
    [
      'cloud.err.delete_incomplete',
      'Deleting stopped halfway. This Mac is still signed in: press “Delete account” again to finish.',
    ],
  ];
  for (const [key, en, es] of given) {
    it(key, () => {
      expect(table[key][0]).toBe(en);
      if (es !== undefined) expect(table[key][1]).toBe(es);
    });
  }

  it('names the delete button as the unfinished deletion tells the user to press it', () => {
    expect(table['cloud.err.delete_incomplete'][0]).toContain(`“${table['cloud.deleteAccount'][0]}”`);
    expect(table['cloud.err.delete_incomplete'][1]).toContain(`«${table['cloud.deleteAccount'][1]}»`);
  });
});
