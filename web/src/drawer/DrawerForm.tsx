// The drawer's edit form. Enter in a one-line field saves (the form's own submit); Enter in the body is a new
// line. The name has the focus first.

import { useEffect, useRef } from 'preact/hooks';
import { useLanguage } from '../app/context';
import type { DrawerForm as Form } from './drawerLogic';

const TYPES = ['user', 'feedback', 'project', 'reference'];
const SCOPES = ['global', 'topic', 'project'];

export function DrawerForm({
  form,
  onChange,
  writesBack,
  busy,
  onSave,
  onCancel,
}: {
  form: Form;
  onChange: (form: Form) => void;
  writesBack: boolean;
  busy: boolean;
  onSave: () => void;
  onCancel: () => void;
}) {
  const { t } = useLanguage();
  const name = useRef<HTMLInputElement>(null);
  useEffect(() => {
    name.current?.focus();
    name.current?.select();
  }, []);
  const field = (key: keyof Form) => ({
    value: form[key],
    onInput: (event: Event) => onChange({ ...form, [key]: (event.currentTarget as HTMLInputElement).value }),
  });
  return (
    <form
      class="drawer-form"
      onSubmit={(event) => {
        event.preventDefault();
        onSave();
      }}
    >
      <label class="field">
        <span class="field-label">{t('memory.name')}</span>
        <input ref={name} name="name" {...field('name')} />
      </label>
      <label class="field">
        <span class="field-label">{t('memory.description')}</span>
        <input name="description" {...field('description')} />
      </label>
      <div class="field-row">
        <label class="field">
          <span class="field-label">{t('memory.type')}</span>
          <select name="type" {...field('type')}>
            {TYPES.map((type) => (
              <option value={type} key={type}>
                {t(`type.${type}`)}
              </option>
            ))}
          </select>
        </label>
        <label class="field">
          <span class="field-label">{t('memory.scope')}</span>
          <select name="scope" {...field('scope')}>
            {SCOPES.map((scope) => (
              <option value={scope} key={scope}>
                {t(`scope.${scope}`)}
              </option>
            ))}
          </select>
        </label>
        {form.scope === 'topic' && (
          <label class="field">
            <span class="field-label">{t('memory.topic')}</span>
            <input name="topic" {...field('topic')} />
          </label>
        )}
      </div>
      <label class="field">
        <span class="field-label">{t('memory.body')}</span>
        <textarea name="body" rows={10} {...field('body')} />
      </label>
      {writesBack && <p class="drawer-note">{t('memory.writesBack')}</p>}
      <div class="drawer-form-buttons">
        <button type="submit" class="button primary" disabled={busy}>
          {t('memory.save')}
        </button>
        <button type="button" class="button" onClick={onCancel}>
          {t('memory.cancel')}
        </button>
        <span class="keycap">Esc</span>
      </div>
    </form>
  );
}
