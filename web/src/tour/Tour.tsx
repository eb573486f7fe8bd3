// The guided walk over the live page: every step dims the page around its target, found through the page's
// tour anchors, and shows a card beside it. The targets move (the map drifts, panels slide in), so every
// animation frame looks for the target again and moves the hole and the card when they moved. Panel steps open
// a chat by themselves and close it again when the walk moves on.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { isEditableTarget } from '../app/pageKeys';
import { holeFor, isVisible, moved, pickTarget, placeCard, pointMoved, type Box, type Point } from './geometry';
import { ModeSwitch } from './ModeSwitch';
import { CANVAS_SELECTOR, CHAT_TARGETS, GLIDE_MS, PANEL_SELECTOR, STEPS, WAIT_MS } from './steps';

/** The map page while its data is still on the way (its loading note). */
const MAP_LOADING = '[data-screen="map"] [aria-busy="true"]';
import './tour.css';

export interface TourProps {
  /** Shows the map in map mode for this page, without storing the mode. */
  onShowMap: () => void;
  /** Opens the panel of a chat on the map, or closes the open one (null). */
  onChat: (id: string | null) => void;
  onClose: () => void;
}

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

function boxOf(element: Element): Box {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The element the first selector that resolves points at. */
function resolve(selectors: string[]): Element | null {
  const win = windowSize();
  const canvas = document.querySelector(CANVAS_SELECTOR);
  const c = canvas ? boxOf(canvas) : null;
  const focus = c ? { x: c.left + c.width / 2, y: c.top + c.height / 2 } : null;
  const panelElement = document.querySelector(PANEL_SELECTOR);
  const p = panelElement ? boxOf(panelElement) : null;
  const panel = p ? { left: p.left, right: p.left + p.width } : null;
  for (const selector of selectors) {
    const elements = Array.from(document.querySelectorAll(selector));
    const i = pickTarget(elements.map(boxOf), win, focus, panel);
    if (i >= 0) return elements[i];
  }
  return null;
}

const mapShown = () => document.querySelector('[data-screen="map"][data-mode="map"]') !== null;

export function Tour({ onShowMap, onChat, onClose }: TourProps) {
  const { t } = useLanguage();
  const [index, setIndex] = useState(0);
  const [hole, setHole] = useState<Box | null>(null);
  const [waiting, setWaiting] = useState(false);
  const waitUntil = useRef(0);
  const [glide, setGlide] = useState(false);
  const [cardAt, setCardAt] = useState<Point | null>(null);

  const step = STEPS[index];
  const last = index === STEPS.length - 1;

  const indexRef = useRef(index);
  indexRef.current = index;
  const target = useRef<Element | null>(null);
  const holeRef = useRef<Box | null>(null);
  const cardAtRef = useRef<Point | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const primaryRef = useRef<HTMLButtonElement>(null);
  /** The chat whose panel the tour opened, and the chat the chats step pointed at. */
  const opened = useRef<string | null>(null);
  const remembered = useRef<string | null>(null);
  const returnFocus = useRef<Element | null>(document.activeElement);
  const handlers = useRef({ onShowMap, onChat, onClose });
  handlers.current = { onShowMap, onChat, onClose };

  const close = () => {
    if (opened.current) handlers.current.onChat(null);
    opened.current = null;
    const back = returnFocus.current as HTMLElement | null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
    handlers.current.onClose();
  };
  const next = () => (indexRef.current === STEPS.length - 1 ? close() : setIndex(indexRef.current + 1));
  const back = () => indexRef.current > 0 && setIndex(indexRef.current - 1);
  const actions = useRef({ close, next, back });
  actions.current = { close, next, back };

  // Step change: forget the target, glide to the next one, wait a moment for it, show the map, close the
  // chat the tour opened when this step has no panel.
  useLayoutEffect(() => {
    target.current = null;
    setGlide(true);
    setWaiting(step.targets.length > 0);
    waitUntil.current = performance.now() + WAIT_MS;
    const glideTimer = setTimeout(() => setGlide(false), GLIDE_MS);
    if (step.map && !mapShown()) handlers.current.onShowMap();
    if (!step.panel && opened.current) {
      handlers.current.onChat(null);
      opened.current = null;
    }
    return () => clearTimeout(glideTimer);
  }, [index]);

  // Every frame: open a chat for a panel step, follow the target, move the hole and the card.
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      frame = requestAnimationFrame(tick);
      const current = STEPS[indexRef.current];
      const win = windowSize();
      if (current.panel && !opened.current && !document.querySelector(PANEL_SELECTOR) && mapShown()) {
        const chat = remembered.current ?? resolve(CHAT_TARGETS)?.getAttribute('data-chat') ?? null;
        if (chat) {
          opened.current = chat;
          handlers.current.onChat(chat);
        }
      }
      let element = target.current;
      if (!element || !element.isConnected || !isVisible(boxOf(element), win)) {
        element = current.targets.length > 0 ? resolve(current.targets) : null;
        target.current = element;
      }
      if (element && current.id === 'chats') remembered.current = element.getAttribute('data-chat') ?? remembered.current;
      const nextHole = element ? holeFor(boxOf(element), win) : null;
      if (moved(holeRef.current, nextHole)) {
        holeRef.current = nextHole;
        setHole(nextHole);
      }
      // The wait for a missing target counts from when the map has its data: while the map still loads, its
      // projects and chats are not missing, only not drawn yet.
      const now = performance.now();
      if (current.map && document.querySelector(MAP_LOADING)) waitUntil.current = now + WAIT_MS;
      if (element || now >= waitUntil.current) setWaiting(false);
      const card = cardRef.current;
      if (card) {
        const place = placeCard(holeRef.current, { width: card.offsetWidth, height: card.offsetHeight }, win, current.side);
        if (pointMoved(cardAtRef.current, place)) {
          cardAtRef.current = place;
          setCardAt(place);
        }
      }
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  // The tour's keys come before every other handler, except while typing.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isEditableTarget(event.target)) return;
      const run = { Escape: actions.current.close, ArrowRight: actions.current.next, ArrowLeft: actions.current.back }[
        event.key as 'Escape' | 'ArrowRight' | 'ArrowLeft'
      ];
      if (!run) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      run();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // A shown card hands its primary button the focus, without scrolling the page under it.
  const shown = !waiting && cardAt !== null;
  useEffect(() => {
    if (shown) primaryRef.current?.focus({ preventScroll: true });
  }, [index, shown]);

  const empty = step.map && step.targets.length > 0 && !waiting && hole === null;
  const cardStyle = cardAt ? { left: `${cardAt.x}px`, top: `${cardAt.y}px` } : undefined;

  return (
    <div class="tour" data-step={step.id}>
      {hole ? (
        <div
          class={glide ? 'tour-hole gliding' : 'tour-hole'}
          style={{ left: `${hole.left}px`, top: `${hole.top}px`, width: `${hole.width}px`, height: `${hole.height}px` }}
        />
      ) : (
        <div class="tour-dim" />
      )}
      <div
        ref={cardRef}
        class={shown ? 'tour-card' : 'tour-card waiting'}
        style={cardStyle}
        role="dialog"
        aria-modal="true"
        aria-labelledby="tour-title"
        aria-hidden={shown ? undefined : 'true'}
      >
        <div class="tour-count">
          <span>{t('tour.count', { n: index + 1, total: STEPS.length })}</span>
          <span class="tour-dots" aria-hidden="true">
            {STEPS.map((s, i) => (
              <span key={s.id} class={i === index ? 'tour-dot current' : i < index ? 'tour-dot past' : 'tour-dot'} />
            ))}
          </span>
        </div>
        <h2 class="tour-title" id="tour-title">
          {t(`tour.${step.id}.title`)}
        </h2>
        <p class="tour-body">{t(`tour.${step.id}.body`)}</p>
        {step.id === 'create' && (
          <div class="tour-create">
            <div class="tour-create-label">{t('tour.create.auto')}</div>
            <ModeSwitch />
            <div class="muted small">{t('tour.create.later')}</div>
          </div>
        )}
        {empty && <p class="tour-empty">{t('tour.empty')}</p>}
        <div class="tour-buttons">
          {!last && (
            <button type="button" class="button quiet" data-action="skip" onClick={() => actions.current.close()}>
              {t('tour.skip')}
            </button>
          )}
          <span class="tour-spacer" />
          {index > 0 && (
            <button type="button" class="button" data-action="back" onClick={() => actions.current.back()}>
              {t('tour.back')}
            </button>
          )}
          <button type="button" class="button primary" data-action="next" ref={primaryRef} onClick={() => actions.current.next()}>
            {last ? t('tour.finish') : t('tour.next')}
          </button>
        </div>
      </div>
    </div>
  );
}
